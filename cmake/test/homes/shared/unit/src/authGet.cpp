const char* authGet = "{\"function\":\"get\",\"arguments\":{\"id\":\"001\"}}";
