// Geolocation lookups as the geo enrichment makes them: several fields of one
// IP (the locator's cached lookup), a field of a new IP each time, and the
// whole record.
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <base/name.hpp>
#include <geo/downloader.hpp>
#include <geo/manager.hpp>

#include <testutils/memoryStore.hpp>
#include <testutils/mmdb.hpp>

namespace
{
namespace fs = std::filesystem;

// A city database written by the shared test generator.
std::shared_ptr<geo::ILocator> cityLocator()
{
    // Kept between calls, so the first benchmark pays for the database and the later ones use the
    // same manager. After a failure it is still null, and the next call tries again.
    static std::shared_ptr<geo::Manager> manager;
    if (!manager)
    {
        // The process id keeps two runs at the same time from writing the same file.
        const auto file = fs::temp_directory_path() / ("bench-geo-" + std::to_string(getpid()) + ".mmdb");
        try
        {
            testutils::writeMmdb("city", file);
        }
        catch (const std::exception&)
        {
            // Null tells the caller that there is no database. Each benchmark checks for it and
            // skips with an error before its loop.
            return nullptr;
        }
        // The manager finds the database through this record, so the record has to be in the
        // store, and the file on disk, before the manager is built.
        auto store = std::make_shared<testutils::MemoryStore>();
        json::Json record;
        record.setString(file.string(), "/city/path");
        record.setString("bench", "/city/hash");
        record.setInt64(1, "/city/generated_at");
        store->upsertDoc(base::Name("geo/mmdb/0"), record);
        manager = std::make_shared<geo::Manager>(store, std::make_shared<geo::Downloader>(0));
        // The file stays mapped after it is unlinked.
        fs::remove(file);
    }
    // The manager returns a variant. If it holds something other than a locator, std::get throws
    // and the benchmark does not go on with a bad pointer.
    return std::get<std::shared_ptr<geo::ILocator>>(manager->getLocator(geo::Type::CITY));
}

void BM_FieldsOfOneIp(benchmark::State& state)
{
    auto locator = cityLocator();
    if (!locator)
    {
        state.SkipWithError("cannot generate the database");
        return;
    }
    // The paths are built once, outside the loop, so that parsing them is not counted as lookup
    // time.
    const DotPath city("city.names.en");
    const DotPath country("country.iso_code");
    const DotPath latitude("location.latitude");
    const std::string ip = "1.2.3.4";
    for (auto _ : state)
    {
        // All three calls use the same address, so the second and third can profit from what the
        // first one found.
        benchmark::DoNotOptimize(locator->getString(ip, city));
        benchmark::DoNotOptimize(locator->getString(ip, country));
        benchmark::DoNotOptimize(locator->getDouble(ip, latitude));
    }
    // One iteration makes three lookups, so the rate is per field and can be compared with the
    // benchmark of single fields below.
    state.SetItemsProcessed(state.iterations() * 3);
}

void BM_NewIpEachTime(benchmark::State& state)
{
    auto locator = cityLocator();
    if (!locator)
    {
        state.SkipWithError("cannot generate the database");
        return;
    }
    const DotPath city("city.names.en");
    const std::string ips[] = {"1.2.3.4", "1.2.3.5"};
    int i = 0;
    for (auto _ : state)
    {
        // The index flips between 1 and 0, starting with 1.2.3.5. Two lookups in a row never ask
        // for the same address, so a result kept for the last address is of no use here.
        benchmark::DoNotOptimize(locator->getString(ips[i ^= 1], city));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_WholeRecord(benchmark::State& state)
{
    auto locator = cityLocator();
    if (!locator)
    {
        state.SkipWithError("cannot generate the database");
        return;
    }
    const std::string ips[] = {"1.2.3.4", "1.2.3.5"};
    int i = 0;
    for (auto _ : state)
    {
        // Alternates the addresses as above, so each record is asked for right after one of a
        // different address.
        benchmark::DoNotOptimize(locator->getAll(ips[i ^= 1]));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FieldsOfOneIp);
BENCHMARK(BM_NewIpEachTime);
BENCHMARK(BM_WholeRecord);
} // namespace

BENCHMARK_MAIN();
