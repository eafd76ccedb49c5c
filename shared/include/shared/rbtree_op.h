// The tree of rbtree_op.cpp, for the key store, db queries, key writer and module host.
#pragma once
// Ordered map from strings (strcmp order, unique) to values, kept as a red-black tree.
// The tree copies keys; the dispose callback (when set) receives values that leave it by
// deletion, replacement or destruction. No lock: sharing callers guard it themselves.

typedef enum rb_color
{
    RB_BLACK = 0,
    RB_RED = 1,
} rb_color;

typedef struct rb_node
{
    char* key;
    void* value;
    rb_color color;
    struct rb_node* parent;
    struct rb_node* left;
    struct rb_node* right;
} rb_node;

typedef struct rbtree
{
    rb_node* root;
    void (*dispose)(void* value);
} rbtree;

rbtree* rbtree_init(void);
void rbtree_destroy(rbtree* tree);
void rbtree_set_dispose(rbtree* tree, void (*dispose)(void* value));

// The new node, or null when the key exists (the value then stays the caller's).
rb_node* rbtree_insert(rbtree* tree, const char* key, void* value);
// The value once stored in place of the old one; null when the key is absent.
void* rbtree_replace(rbtree* tree, const char* key, void* value);
// Null also for a stored null value.
void* rbtree_get(const rbtree* tree, const char* key);
// 1 removed, 0 absent.
int rbtree_delete(rbtree* tree, const char* key);

// The tree's own key, not to be freed; null when empty.
const char* rbtree_minimum(const rbtree* tree);
const char* rbtree_maximum(const rbtree* tree);

// New null-terminated arrays of new key copies in increasing order (w_strarray_free).
char** rbtree_keys(const rbtree* tree);
// Keys k with minimum <= k <= maximum.
char** rbtree_range(const rbtree* tree, const char* minimum, const char* maximum);

unsigned int rbtree_size(const rbtree* tree);
int rbtree_empty(const rbtree* tree);
// Black height; 0 for an empty tree, -1 when the black heights differ or the root is red.
int rbtree_black_depth(const rbtree* tree);
