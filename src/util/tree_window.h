// The files of a tree's walk between the walk and the tree's hash: read side by side by a
// bounded pool of reader threads, fed to the tree's state in walk order.
#pragma once

#include <xxhash.h>

#include <memory>
#include <string>

#include "hash.h"

namespace velmora::tree_window {

struct Window;
struct WindowClose {
    // Stops the readers (dropping what they have not taken) and waits for them.
    void operator()(Window* window) const;
};
using TreeWindow = std::unique_ptr<Window, WindowClose>;

// Opens a window that feeds the hash of each file given to it into `tree`, in the order given.
TreeWindow open_window(XXH64_state_t* tree, const TreeReading& reading);

// Appends the file at `path` to the walk's files, waiting while the window is full.
void append(Window& window, const std::string& path);

// Hands over the files written so far: the walk is about to open a directory, which may
// wait for the disk, and the readers should not wait with it.
void hand_over_before_directory(Window& window);

// Feeds every file appended so far, printing the messages of those without a hash.
void feed_all(Window& window);

}  // namespace velmora::tree_window
