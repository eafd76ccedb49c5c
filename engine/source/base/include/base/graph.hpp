// A directed graph of keyed nodes with ordered children, for the builder's asset graphs.
#pragma once
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base
{
// Directed graph of keyed nodes with values; each parent keeps its children
// in the order the edges were added. Keys are formatted with fmt in messages.
template<typename K, typename V>
class Graph
{
public:
    Graph(K root, V rootValue)
        : m_root(std::move(root))
    {
        m_nodes.emplace(m_root, std::move(rootValue));
    }

    const K& rootId() const { return m_root; }
    const std::unordered_map<K, V>& nodes() const { return m_nodes; }
    const std::unordered_map<K, std::vector<K>>& edges() const { return m_edges; }

    void addNode(K key, V value)
    {
        if (m_nodes.contains(key))
        {
            throw std::runtime_error(fmt::format("Engine base graph: Node \"{}\" already exists.", key));
        }
        m_nodes.emplace(std::move(key), std::move(value));
    }

    void addEdge(const K& parent, K child)
    {
        // Looked up in a set: a parent may have a thousand children.
        if (!m_edgeSet.emplace(parent, child).second)
        {
            throw std::runtime_error(fmt::format("Engine base graph: Edge \"{}\" -> \"{}\" already exists.", parent, child));
        }
        m_edges[parent].push_back(std::move(child));
    }

    bool hasNode(const K& key) const { return m_nodes.contains(key); }
    bool hasChildren(const K& key) const { return m_edges.contains(key); }

    const V& node(const K& key) const
    {
        const auto found = m_nodes.find(key);
        if (found == m_nodes.end())
        {
            throw std::runtime_error(fmt::format("Engine base graph: Node \"{}\" does not exist.", key));
        }
        return found->second;
    }

    const std::vector<K>& children(const K& key) const
    {
        const auto found = m_edges.find(key);
        if (found == m_edges.end())
        {
            throw std::runtime_error(fmt::format("Engine base graph: Node \"{}\" has no children.", key));
        }
        return found->second;
    }

private:
    struct EdgeHash
    {
        std::size_t operator()(const std::pair<K, K>& edge) const
        {
            const std::hash<K> hash;
            return hash(edge.first) * 31 + hash(edge.second);
        }
    };

    K m_root;
    std::unordered_map<K, V> m_nodes;
    std::unordered_map<K, std::vector<K>> m_edges;
    std::unordered_set<std::pair<K, K>, EdgeHash> m_edgeSet;
};
} // namespace base
