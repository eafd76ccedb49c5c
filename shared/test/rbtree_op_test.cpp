// Tests of the red-black tree: ordered inserts, ranges, replace and delete, balance
// through many changes, and a check of black depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <shared/rbtree_op.h>
#include <shared/string_op.h>

namespace
{
// Drives the red-black tree through its calls and, where balance matters, looks at its nodes
// directly. Each Tree installs record_dispose, which appends the values the tree gives up to this
// list, so a test can check which were disposed and in what order. The list is shared by the whole
// file and emptied when a Tree is built, so a test should keep only one Tree alive at a time.
// Balance takes two checks together: rbtree_black_depth for equal black counts and no_red_red for
// the colours of parent and child.
std::vector<void*> g_disposed;
void record_dispose(void* value)
{
    g_disposed.push_back(value);
}

struct Tree
{
    rbtree* t = rbtree_init();
    Tree()
    {
        // Destroying an earlier tree may have recorded values too, so the list is emptied here and
        // not only at the end of a test.
        g_disposed.clear();
        rbtree_set_dispose(t, record_dispose);
    }
    ~Tree() { rbtree_destroy(t); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
};

// Takes and frees a listing.
std::vector<std::string> listed(char** keys)
{
    std::vector<std::string> out;
    // The listing ends with a null pointer. An empty one is still an array, holding just that
    // null, so keys itself must not be null.
    for (char** k = keys; *k; ++k)
    {
        out.emplace_back(*k);
    }
    w_strarray_free(keys);
    return out;
}

// No red node with a red child: rbtree_black_depth leaves this out.
bool no_red_red(const rb_node* node)
{
    if (!node)
    {
        return true;
    }
    for (const rb_node* child : {node->left, node->right})
    {
        if (child && node->color == RB_RED && child->color == RB_RED)
        {
            return false;
        }
    }
    // The recursion goes as deep as the tree is high, which stays small as long as the tree is
    // balanced.
    return no_red_red(node->left) && no_red_red(node->right);
}

int value[4];
} // namespace

TEST(RedBlackTree, InsertListsInOrderAndRefusesDuplicates)
{
    Tree tree;
    for (const char* key : {"b", "a", "c"})
    {
        ASSERT_NE(rbtree_insert(tree.t, key, &value[0]), nullptr);
    }
    // A refused insert keeps the old value and does not dispose the new one, which stays with the
    // caller.
    EXPECT_EQ(rbtree_insert(tree.t, "a", &value[1]), nullptr);
    EXPECT_EQ(rbtree_get(tree.t, "a"), &value[0]);
    EXPECT_TRUE(g_disposed.empty());
    EXPECT_EQ(listed(rbtree_keys(tree.t)), (std::vector<std::string> {"a", "b", "c"}));
    EXPECT_STREQ(rbtree_minimum(tree.t), "a");
    EXPECT_STREQ(rbtree_maximum(tree.t), "c");
    EXPECT_EQ(rbtree_size(tree.t), 3u);
}

TEST(RedBlackTree, RangeBounds)
{
    Tree tree;
    for (const char* key : {"a", "b", "c", "d", "e"})
    {
        rbtree_insert(tree.t, key, nullptr);
    }
    struct Case
    {
        const char* min;
        const char* max;
        std::vector<std::string> keys;
    };
    // Both bounds are included and need not be keys themselves: "bb" sorts between "b" and "c",
    // and "dd" between "d" and "e", which leaves c and d. Reversed bounds give an empty listing.
    for (const Case& c : std::vector<Case> {{"b", "b", {"b"}},
                                            {"b", "d", {"b", "c", "d"}},
                                            {"0", "z", {"a", "b", "c", "d", "e"}},
                                            {"bb", "dd", {"c", "d"}},
                                            {"d", "b", {}},
                                            {"x", "z", {}}})
    {
        EXPECT_EQ(listed(rbtree_range(tree.t, c.min, c.max)), c.keys) << c.min << ".." << c.max;
    }
}

TEST(RedBlackTree, EmptyTree)
{
    Tree tree;
    EXPECT_EQ(rbtree_empty(tree.t), 1);
    // An empty tree has depth 0 and a broken one -1, so the tests of filled trees ask for more
    // than 0.
    EXPECT_EQ(rbtree_black_depth(tree.t), 0);
    EXPECT_EQ(rbtree_minimum(tree.t), nullptr);
    EXPECT_TRUE(listed(rbtree_keys(tree.t)).empty());
    EXPECT_TRUE(listed(rbtree_range(tree.t, "a", "z")).empty());
    EXPECT_EQ(rbtree_delete(tree.t, "a"), 0);
    rbtree_destroy(nullptr);
}

TEST(RedBlackTree, ReplaceAndDeleteDisposeTheOldValue)
{
    Tree tree;
    rbtree_insert(tree.t, "a", &value[0]);
    EXPECT_EQ(rbtree_replace(tree.t, "absent", &value[1]), nullptr);
    EXPECT_TRUE(g_disposed.empty());

    EXPECT_EQ(rbtree_replace(tree.t, "a", &value[1]), &value[1]);
    EXPECT_EQ(g_disposed, std::vector<void*> {&value[0]});
    // Replacing a value by itself keeps it alive.
    EXPECT_EQ(rbtree_replace(tree.t, "a", &value[1]), &value[1]);
    // Disposing the value here would leave the tree holding a pointer to something already given
    // up.
    EXPECT_EQ(g_disposed.size(), 1u);

    EXPECT_EQ(rbtree_delete(tree.t, "a"), 1);
    EXPECT_EQ(g_disposed, (std::vector<void*> {&value[0], &value[1]}));
    EXPECT_EQ(rbtree_empty(tree.t), 1);
}

TEST(RedBlackTree, DeletingTheRootKeepsTheOthers)
{
    Tree tree;
    for (const char* key : {"b", "a", "c"})
    {
        // The key picks the value: a gets value[0], b value[1] and c value[2].
        rbtree_insert(tree.t, key, &value[key[0] - 'a']);
    }
    // Inserted in this order, b stays at the root with a child on each side. Deleting a node with
    // two children is the case where another node has to take its place.
    ASSERT_STREQ(tree.t->root->key, "b");
    EXPECT_EQ(rbtree_delete(tree.t, "b"), 1);
    // The value disposed must be b's own, not that of the node that moves up.
    EXPECT_EQ(g_disposed, std::vector<void*> {&value[1]});
    EXPECT_EQ(rbtree_get(tree.t, "a"), &value[0]);
    EXPECT_EQ(rbtree_get(tree.t, "c"), &value[2]);
    EXPECT_GT(rbtree_black_depth(tree.t), 0);
}

TEST(RedBlackTree, StaysBalancedThroughManyInsertsAndDeletes)
{
    Tree tree;
    rbtree_set_dispose(tree.t, nullptr);
    char key[16];
    for (int i = 0; i < 10000; ++i)
    {
        // Zero padding makes text order match number order. Keys arriving in ascending order would
        // turn a tree without rebalancing into one long chain.
        snprintf(key, sizeof(key), "%05d", i);
        rbtree_insert(tree.t, key, nullptr);
    }
    for (int i = 0; i < 10000; i += 2)
    {
        snprintf(key, sizeof(key), "%05d", i);
        ASSERT_EQ(rbtree_delete(tree.t, key), 1);
    }
    // Deleting the even numbers leaves the 5000 odd ones, from 00001 to 09999.
    EXPECT_EQ(rbtree_size(tree.t), 5000u);
    EXPECT_GT(rbtree_black_depth(tree.t), 0);
    EXPECT_TRUE(no_red_red(tree.t->root));
    EXPECT_STREQ(rbtree_minimum(tree.t), "00001");
    EXPECT_STREQ(rbtree_maximum(tree.t), "09999");

    // Random order against a reference set.
    std::mt19937 rng(7);
    // Starts empty although the tree still holds 5000 keys. The random keys have at most four
    // characters and the old ones five, so they never meet and both sides give the same answers.
    std::set<std::string> reference;
    for (int i = 0; i < 20000; ++i)
    {
        snprintf(key, sizeof(key), "%d", static_cast<int>(rng() % 3000));
        bool insert = rng() % 2;
        if (insert)
        {
            // The reference is changed inside the expectation itself, so both sides must run for
            // the two to stay in step.
            EXPECT_EQ(rbtree_insert(tree.t, key, nullptr) != nullptr, reference.insert(key).second);
        }
        else
        {
            EXPECT_EQ(rbtree_delete(tree.t, key), static_cast<int>(reference.erase(key)));
        }
    }
    // Adds the five-digit keys the tree has held all along, so that the full listings can be
    // compared.
    for (int i = 1; i < 10000; i += 2)
    {
        snprintf(key, sizeof(key), "%05d", i);
        reference.insert(key);
    }
    EXPECT_GT(rbtree_black_depth(tree.t), 0);
    EXPECT_TRUE(no_red_red(tree.t->root));
    auto keys = listed(rbtree_keys(tree.t));
    EXPECT_EQ(keys, std::vector<std::string>(reference.begin(), reference.end()));
}

TEST(RedBlackTree, BlackDepthSpotsABrokenTree)
{
    Tree tree;
    for (const char* key : {"b", "a", "c"})
    {
        rbtree_insert(tree.t, key, nullptr);
    }
    // After these inserts the root is black and both children are red. Blackening only the left
    // one gives its paths one black node more than the right side has.
    tree.t->root->left->color = RB_BLACK;
    tree.t->root->right->color = RB_RED;
    EXPECT_EQ(rbtree_black_depth(tree.t), -1);
    tree.t->root->color = RB_RED;
    EXPECT_EQ(rbtree_black_depth(tree.t), -1);
}
