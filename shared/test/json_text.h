// The JSON parse and print helpers of the shared tests.
#pragma once
// cJSON trees in tests: parsed from text into an owner, printed back compactly.
#include <cJSON.h>
#include <cstdlib>
#include <memory>
#include <string>

using JsonTree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

inline JsonTree parseJson(const char* text)
{
    return JsonTree(cJSON_Parse(text), cJSON_Delete);
}

inline std::string printJson(const cJSON* item)
{
    char* text = cJSON_PrintUnformatted(item);
    std::string out = text != nullptr ? text : "";
    free(text);
    return out;
}
