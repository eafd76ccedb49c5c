// An ordered string map kept as a red-black tree, for the module host, the
// enrollment daemon, the crypto library and the database clients.
#include <shared/rbtree_op.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alloc_fatal.h"

namespace
{
// Keeps keys in strcmp order in a tree balanced through node colours. rbtree_insert and
// rbtree_delete change the links first, then insert_fixup or delete_fixup restores two rules: no
// red node has a red parent, and all paths down from a node meet equally many black nodes. Missing
// children count as black. The tree owns copies of the keys, while values are freed only through
// the dispose callback. Nothing here locks.
bool is_red(const rb_node* node)
{
    return node && node->color == RB_RED;
}

bool is_black(const rb_node* node)
{
    return !is_red(node);
}

// Starts red: a red leaf leaves the black counts unchanged, so only a red parent needs repair.
rb_node* rb_init(const char* key, void* value)
{
    auto* node = TV_CHECKED(static_cast<rb_node*>(calloc(1, sizeof(rb_node))));
    node->key = TV_CHECKED(strdup(key));
    node->value = value;
    node->color = RB_RED;
    return node;
}

rb_node* rb_find(const rbtree* tree, const char* key)
{
    rb_node* node = tree->root;
    while (node)
    {
        int cmp = strcmp(key, node->key);
        if (cmp == 0)
        {
            return node;
        }
        node = cmp < 0 ? node->left : node->right;
    }
    return nullptr;
}

// Puts child where node was under node's parent.
void replace_child(rbtree* tree, rb_node* node, rb_node* child)
{
    if (!node->parent)
    {
        tree->root = child;
    }
    else if (node == node->parent->left)
    {
        node->parent->left = child;
    }
    else
    {
        node->parent->right = child;
    }
    if (child)
    {
        child->parent = node->parent;
    }
}

// Lifts node's right child, which must exist, into node's place. node->parent changes last, since
// replace_child still reads it.
void rotate_left(rbtree* tree, rb_node* node)
{
    rb_node* pivot = node->right;
    node->right = pivot->left;
    if (pivot->left)
    {
        pivot->left->parent = node;
    }
    replace_child(tree, node, pivot);
    pivot->left = node;
    node->parent = pivot;
}

void rotate_right(rbtree* tree, rb_node* node)
{
    rb_node* pivot = node->left;
    node->left = pivot->right;
    if (pivot->right)
    {
        pivot->right->parent = node;
    }
    replace_child(tree, node, pivot);
    pivot->right = node;
    node->parent = pivot;
}

void insert_fixup(rbtree* tree, rb_node* node)
{
    // The root is black between calls, so a red parent is not the root and the grandparent exists.
    while (is_red(node->parent))
    {
        rb_node* parent = node->parent;
        rb_node* grandparent = parent->parent;
        bool parent_is_left = parent == grandparent->left;
        rb_node* uncle = parent_is_left ? grandparent->right : grandparent->left;
        // With a red uncle recolouring is enough here, but the grandparent, now red, may clash
        // with its own parent: go on from there.
        if (is_red(uncle))
        {
            parent->color = RB_BLACK;
            uncle->color = RB_BLACK;
            grandparent->color = RB_RED;
            node = grandparent;
            continue;
        }
        // An inner child is first rotated outwards, as rotating the grandparent repairs only an
        // outer one.
        if (parent_is_left && node == parent->right)
        {
            node = parent;
            rotate_left(tree, node);
        }
        else if (!parent_is_left && node == parent->left)
        {
            node = parent;
            rotate_right(tree, node);
        }
        // Inserting a, b, c in turn ends here: c is red under red b, so b turns black, a turns
        // red, and rotating a to the left makes b the root over a and c.
        node->parent->color = RB_BLACK;
        grandparent->color = RB_RED;
        if (parent_is_left)
        {
            rotate_right(tree, grandparent);
        }
        else
        {
            rotate_left(tree, grandparent);
        }
    }
    tree->root->color = RB_BLACK;
}

// Restores the colour rules where a black node left; node may be missing, hence its parent.
void delete_fixup(rbtree* tree, rb_node* node, rb_node* parent)
{
    // Paths through node are one black node short. Painting a red node black makes up for that; at
    // the root all paths are equally short, so nothing is left to do.
    while (node != tree->root && is_black(node))
    {
        bool node_is_left = node == parent->left;
        // Exists even when node is missing: its side still holds a black node to match the one
        // lost.
        rb_node* sibling = node_is_left ? parent->right : parent->left;
        if (is_red(sibling))
        {
            sibling->color = RB_BLACK;
            parent->color = RB_RED;
            node_is_left ? rotate_left(tree, parent) : rotate_right(tree, parent);
            sibling = node_is_left ? parent->right : parent->left;
        }
        rb_node* near = node_is_left ? sibling->left : sibling->right;
        rb_node* far = node_is_left ? sibling->right : sibling->left;
        // A red sibling makes both sides equally short, so the shortage moves up to the parent.
        if (is_black(near) && is_black(far))
        {
            sibling->color = RB_RED;
            node = parent;
            parent = node->parent;
            continue;
        }
        // Only the near child is red: rotate it outwards, so that the old sibling becomes the red
        // far child needed below.
        if (is_black(far))
        {
            near->color = RB_BLACK;
            sibling->color = RB_RED;
            node_is_left ? rotate_right(tree, sibling) : rotate_left(tree, sibling);
            sibling = node_is_left ? parent->right : parent->left;
            far = node_is_left ? sibling->right : sibling->left;
        }
        // The rotation adds a black node on node's side, and the far child turned black replaces
        // the one its own side loses. The root as node ends the loop.
        sibling->color = parent->color;
        parent->color = RB_BLACK;
        far->color = RB_BLACK;
        node_is_left ? rotate_left(tree, parent) : rotate_right(tree, parent);
        node = tree->root;
    }
    if (node)
    {
        node->color = RB_BLACK;
    }
}

void dispose_value(const rbtree* tree, void* value)
{
    if (tree->dispose && value)
    {
        tree->dispose(value);
    }
}

void free_subtree(const rbtree* tree, rb_node* node)
{
    if (!node)
    {
        return;
    }
    free_subtree(tree, node->left);
    free_subtree(tree, node->right);
    free(node->key);
    dispose_value(tree, node->value);
    free(node);
}

void rb_keys(const rb_node* node, std::vector<char*>& keys)
{
    if (!node)
    {
        return;
    }
    rb_keys(node->left, keys);
    keys.push_back(TV_CHECKED(strdup(node->key)));
    rb_keys(node->right, keys);
}

// Skips subtrees that cannot match and keeps key order. Both bounds are included: of a, b, c, d,
// the range b to c gives b and c.
void rb_range(const rb_node* node, const char* minimum, const char* maximum, std::vector<char*>& keys)
{
    if (!node)
    {
        return;
    }
    int above_min = strcmp(node->key, minimum);
    int below_max = strcmp(node->key, maximum);
    if (above_min > 0)
    {
        rb_range(node->left, minimum, maximum, keys);
    }
    if (above_min >= 0 && below_max <= 0)
    {
        keys.push_back(TV_CHECKED(strdup(node->key)));
    }
    if (below_max < 0)
    {
        rb_range(node->right, minimum, maximum, keys);
    }
}

// New null-terminated array holding the collected keys.
char** key_array(const std::vector<char*>& keys)
{
    // One slot more for the closing null, so an empty list still gives an array. The caller has to
    // free each string and the array.
    auto* array = TV_CHECKED(static_cast<char**>(malloc((keys.size() + 1) * sizeof(char*))));
    std::copy(keys.begin(), keys.end(), array);
    array[keys.size()] = nullptr;
    return array;
}

unsigned int count(const rb_node* node)
{
    return node ? 1 + count(node->left) + count(node->right) : 0;
}

// Counts the black nodes on a path down from node, a missing child being one, or gives -1 when two
// sides differ. A single black node gives 2.
int black_depth(const rb_node* node)
{
    if (!node)
    {
        return 1;
    }
    int left = black_depth(node->left);
    int right = black_depth(node->right);
    if (left < 0 || right < 0 || left != right)
    {
        return -1;
    }
    return left + (node->color == RB_BLACK ? 1 : 0);
}
} // namespace

rbtree* rbtree_init(void)
{
    return TV_CHECKED(static_cast<rbtree*>(calloc(1, sizeof(rbtree))));
}

void rbtree_destroy(rbtree* tree)
{
    if (!tree)
    {
        return;
    }
    free_subtree(tree, tree->root);
    free(tree);
}

void rbtree_set_dispose(rbtree* tree, void (*dispose)(void* value))
{
    tree->dispose = dispose;
}

// A key already present returns null and changes nothing; the value then stays with the caller,
// not disposed of.
rb_node* rbtree_insert(rbtree* tree, const char* key, void* value)
{
    rb_node* parent = nullptr;
    int cmp = 0;
    for (rb_node* node = tree->root; node; node = cmp < 0 ? node->left : node->right)
    {
        cmp = strcmp(key, node->key);
        if (cmp == 0)
        {
            return nullptr;
        }
        parent = node;
    }

    rb_node* node = rb_init(key, value);
    node->parent = parent;
    if (!parent)
    {
        tree->root = node;
    }
    else if (cmp < 0)
    {
        parent->left = node;
    }
    else
    {
        parent->right = node;
    }
    insert_fixup(tree, node);
    return node;
}

// Changes existing keys only: for a missing key nothing is stored and null comes back.
void* rbtree_replace(rbtree* tree, const char* key, void* value)
{
    rb_node* node = rb_find(tree, key);
    if (!node)
    {
        return nullptr;
    }
    // Storing the value already held must not dispose of it.
    if (node->value != value)
    {
        dispose_value(tree, node->value);
        node->value = value;
    }
    return value;
}

void* rbtree_get(const rbtree* tree, const char* key)
{
    rb_node* node = rb_find(tree, key);
    return node ? node->value : nullptr;
}

int rbtree_delete(rbtree* tree, const char* key)
{
    rb_node* found = rb_find(tree, key);
    if (!found)
    {
        return 0;
    }

    // With two children, the successor, leftmost on the right, is unlinked instead, as it has at
    // most one child. Deleting b from b over a and c unlinks c's node and moves c into b's.
    rb_node* unlinked = found;
    if (found->left && found->right)
    {
        unlinked = found->right;
        while (unlinked->left)
        {
            unlinked = unlinked->left;
        }
    }
    rb_node* child = unlinked->left ? unlinked->left : unlinked->right;
    // Kept for delete_fixup, which cannot ask a missing child for its parent.
    rb_node* child_parent = unlinked->parent;
    replace_child(tree, unlinked, child);

    free(found->key);
    dispose_value(tree, found->value);
    if (unlinked != found)
    {
        // found keeps its colour and links but takes over the successor's entry. A node pointer
        // rbtree_insert returned for the successor's key is dead after this call.
        found->key = unlinked->key;
        found->value = unlinked->value;
    }

    // Only the loss of a black node shortens paths; a red child painted black makes up for it.
    if (unlinked->color == RB_BLACK)
    {
        if (is_red(child))
        {
            child->color = RB_BLACK;
        }
        else
        {
            delete_fixup(tree, child, child_parent);
        }
    }
    free(unlinked);
    return 1;
}

const char* rbtree_minimum(const rbtree* tree)
{
    rb_node* node = tree->root;
    while (node && node->left)
    {
        node = node->left;
    }
    return node ? node->key : nullptr;
}

const char* rbtree_maximum(const rbtree* tree)
{
    rb_node* node = tree->root;
    while (node && node->right)
    {
        node = node->right;
    }
    return node ? node->key : nullptr;
}

char** rbtree_keys(const rbtree* tree)
{
    std::vector<char*> keys;
    rb_keys(tree->root, keys);
    return key_array(keys);
}

char** rbtree_range(const rbtree* tree, const char* minimum, const char* maximum)
{
    std::vector<char*> keys;
    rb_range(tree->root, minimum, maximum, keys);
    return key_array(keys);
}

unsigned int rbtree_size(const rbtree* tree)
{
    return count(tree->root);
}

int rbtree_empty(const rbtree* tree)
{
    return tree->root == nullptr;
}

// An empty tree gives 0, not black_depth's 1, and a red root counts as broken.
int rbtree_black_depth(const rbtree* tree)
{
    if (!tree->root)
    {
        return 0;
    }
    if (tree->root->color == RB_RED)
    {
        return -1;
    }
    return black_depth(tree->root);
}
