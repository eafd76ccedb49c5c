// RocksDBIterator, the wrapper's walk over the keys of a prefix.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include <rocksdb/iterator.h>

namespace Utils
{
// The keys of one column family that start with a prefix, in key order.
class RocksDBIterator
{
public:
    RocksDBIterator(std::shared_ptr<rocksdb::Iterator> iterator, std::string_view prefix)
        : m_iterator(std::move(iterator))
        , m_prefix(prefix)
    {
    }

    class Position
    {
    public:
        Position(rocksdb::Iterator* iterator, std::string_view prefix)
            : m_iterator(iterator)
            , m_prefix(prefix)
        {
        }

        std::pair<std::string_view, std::string_view> operator*() const
        {
            const auto key = m_iterator->key();
            const auto value = m_iterator->value();
            return {std::string_view(key.data(), key.size()), std::string_view(value.data(), value.size())};
        }

        Position& operator++()
        {
            m_iterator->Next();
            return *this;
        }

        // Compared only against end(): true while on a key of the prefix.
        bool operator!=(const Position& /*end*/) const
        {
            return m_iterator != nullptr && m_iterator->Valid() && m_iterator->key().starts_with(m_prefix);
        }

    private:
        rocksdb::Iterator* m_iterator;
        rocksdb::Slice m_prefix;
    };

    Position begin()
    {
        m_iterator->Seek(rocksdb::Slice(m_prefix.data(), m_prefix.size()));
        return {m_iterator.get(), m_prefix};
    }

    Position end() const { return {nullptr, m_prefix}; }

private:
    std::shared_ptr<rocksdb::Iterator> m_iterator;
    std::string_view m_prefix;
};
} // namespace Utils
