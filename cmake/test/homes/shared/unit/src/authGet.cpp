// Homes fixture: an auth.sock function spelled in a product source, to be refused.
const char* authGet = "{\"function\":\"get\",\"arguments\":{\"id\":\"001\"}}";
