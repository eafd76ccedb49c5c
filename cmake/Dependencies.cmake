# Imported targets for the Debian packages the project links against
# (scripts/install-deps.sh installs them all).
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(PkgConfig REQUIRED)

find_package(fmt REQUIRED)          # fmt::fmt
find_package(spdlog REQUIRED)       # spdlog::spdlog
find_package(ZLIB REQUIRED)         # ZLIB::ZLIB
find_package(OpenSSL 3 REQUIRED)    # OpenSSL::SSL OpenSSL::Crypto
find_package(CURL REQUIRED)         # CURL::libcurl
find_package(yaml-cpp REQUIRED)     # yaml-cpp
find_package(nlohmann_json REQUIRED) # nlohmann_json::nlohmann_json
find_package(RapidJSON REQUIRED)    # header-only, system include path
find_package(pugixml REQUIRED)      # pugixml::pugixml
find_package(date REQUIRED)         # date::date date::date-tz
find_package(SQLite3 REQUIRED)      # SQLite::SQLite3
find_package(RocksDB REQUIRED)      # RocksDB::rocksdb
find_package(zstd REQUIRED)         # zstd::zstd (RocksDB's find module answers first)
find_package(FastFloat REQUIRED)    # FastFloat::fast_float
find_package(FlatBuffers REQUIRED)  # flatbuffers::flatbuffers_shared, flatbuffers::flatc
find_package(Protobuf REQUIRED)     # protobuf::libprotobuf, protobuf_generate
find_package(BZip2 REQUIRED)        # BZip2::BZip2

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)              # PkgConfig::RE2
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)     # PkgConfig::PCRE2
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)       # PkgConfig::CJSON
pkg_check_modules(MAXMINDDB REQUIRED IMPORTED_TARGET libmaxminddb) # PkgConfig::MAXMINDDB
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)  # PkgConfig::HTTPLIB
pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)    # PkgConfig::JEMALLOC
