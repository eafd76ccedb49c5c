// Merged files arrive from the manager's group directories and, on agents, from the network.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <shared/merge_op.h>
#include <shared/string_op.h>

// Writes the input to a merged file, tests it, unpacks it into an output directory and aborts if
// another entry appears beside those two. The root directory is made once per process and shared
// by all inputs, so the output is removed at the end of each run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string root = []
    {
        char templ[] = "/tmp/fuzz_unmerge.XXXXXX";
        return std::string(mkdtemp(templ));
    }();
    const std::string merged = root + "/merged.mg";
    const std::string out = root + "/out";
    FILE* fp = fopen(merged.c_str(), "wb");
    if (fp == nullptr)
    {
        return 0;
    }
    fwrite(data, 1, size, fp);
    fclose(fp);

    unmerge_test(merged.c_str(), 0);
    // One zeroed pointer makes an empty null-terminated array.
    char** names = static_cast<char**>(calloc(1, sizeof(char*)));
    unmerge_file(merged.c_str(), out.c_str(), 0, &names);
    w_strarray_free(names);
    // Nothing may be written outside the output directory.
    for (const auto& entry : std::filesystem::directory_iterator(root))
    {
        const std::string name = entry.path().filename().string();
        // An entry unpacked as "../x" would land in root as "x" and abort here.
        if (name != "merged.mg" && name != "out")
        {
            abort();
        }
    }
    std::filesystem::remove_all(out);
    return 0;
}
