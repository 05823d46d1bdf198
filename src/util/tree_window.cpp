// A tree's files read side by side and fed to its hash in walk order.
#include "tree_window.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "file_hash.h"

namespace velmora::tree_window {

using file_hash::FileHash;
using file_hash::Reader;

namespace {

// Threads share one descriptor table, and every open and close takes its lock: with many
// small files the readers would queue on it, so each reader gets a table of its own. Not
// under ThreadSanitizer, which takes a descriptor number to name one object in the whole
// process: two readers' equal numbers in their own tables would look like a race to it.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_THREAD_SANITIZER
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(VELMORA_THREAD_SANITIZER)
constexpr bool kOwnDescriptorTable = false;
#else
constexpr bool kOwnDescriptorTable = true;
#endif

// One file of the walk: its path, and its hash once a reader has read it.
struct Job {
    std::string path;
    FileHash hash;
    bool done = false;
};

}  // namespace

// The files between the walk and the tree's state. The walk writes each file at the back and
// hands the files over to reader threads many at a time; the readers hash them in any order,
// and whichever reader finishes the front files feeds the hashes that are ready there, so the
// tree is fed in walk order. The jobs are a ring of fixed size: when it is full the walk
// waits for the front, which bounds the memory however large the tree. The ring is made a
// part at a time as the walk first reaches it, so a small tree costs only what it uses.
//
// Every file waits for the walk's thread, and on this work a wake-up costs the waking thread
// more than hashing many small files. So the walk wakes no reader while it walks: one idle
// reader watches for files by looking every few microseconds (less often the longer it finds
// none), the other idle readers sleep until a reader that took files wakes one of them.
struct Window {
    Window(XXH64_state_t* tree_state, const TreeReading& reading)
        : tree(tree_state),
          busy_limit(std::max<std::size_t>(reading.readers, 1)),
          limit(std::max(reading.waiting_readers, busy_limit)),
          ring(std::max<std::size_t>(reading.ring, 1)),
          parts((ring + kPart - 1) / kPart) {
        readers.reserve(limit);
    }
    ~Window() {
        {
            const std::lock_guard lock(mutex);
            closed = true;
        }
        job_ready.notify_all();
        readers.clear();
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The walk hands files over this many at a time (and before it opens a directory, which
    // may wait for the disk). A reader takes as many files at once as take about kBatchTime
    // to read, judged from the files read lately, so that taking them costs little beside
    // reading them; when its files take far longer (large files after many small ones, a
    // cold disk), it gives back those it has not begun, for other readers to take.
    static constexpr std::size_t kHandOver = 256;
    static constexpr std::size_t kPart = 4096;
    static constexpr std::size_t kMostTaken = 64;
    static constexpr std::chrono::nanoseconds kBatchTime = std::chrono::microseconds(200);
    static constexpr std::chrono::nanoseconds kGiveBackTime = 4 * kBatchTime;
    static constexpr std::chrono::microseconds kFirstWatch{50};
    static constexpr std::chrono::microseconds kLongestWatch{1000};

    XXH64_state_t* tree;
    std::size_t busy_limit;  // readers while they keep their CPUs busy
    std::size_t limit;       // readers while they mostly wait
    std::size_t ring;
    std::mutex mutex;
    std::condition_variable job_ready;          // idle readers wait here for files to take
    std::condition_variable fed_more;           // the walk waits here for the front to be fed
    std::vector<std::unique_ptr<Job[]>> parts;  // each made by the walk before it hands
                                                // over a job in it
    // Jobs counted from the start of the walk: fed to the tree, taken by a reader, handed
    // over; then those only the walk touches: written, and its copy of `fed` from when it
    // last held the lock.
    std::size_t fed = 0;
    std::size_t taken = 0;
    std::size_t added = 0;
    std::size_t written = 0;
    std::size_t fed_seen = 0;
    std::size_t starting = 0;  // readers started that have not yet looked for files
    std::size_t sleeping = 0;  // idle readers that wait to be woken
    bool watched = false;      // an idle reader watches for files
    std::chrono::microseconds watch{kFirstWatch};
    std::chrono::nanoseconds typical_time{0};  // per file lately; 0 before one is read
    int waiting_permille = 0;                  // of a reader's time lately spent off its CPU
    std::vector<std::pair<std::size_t, std::size_t>> given_back;  // jobs [first, end)
    bool walk_waits = false;
    bool closed = false;
    std::vector<std::jthread> readers;    // only the walk's thread changes it
    std::optional<Reader> inline_reader;  // the walk's own, when no thread could be made

    Job& at(std::size_t index) {
        const std::size_t slot = index % ring;
        return parts[slot / kPart][slot % kPart];
    }
    std::size_t idle() const { return starting + sleeping + (watched ? 1 : 0); }
};

namespace {

// How many files a reader takes at once (one until a file is read). REQUIRES: the lock held.
std::size_t batch_size(const Window& window) {
    if (window.typical_time.count() == 0) {
        return 1;
    }
    return static_cast<std::size_t>(std::clamp<std::int64_t>(
        window.kBatchTime / window.typical_time, 1, static_cast<std::int64_t>(Window::kMostTaken)));
}

// REQUIRES: the lock held.
bool files_waiting(const Window& window) {
    return window.taken < window.added || !window.given_back.empty();
}

// Takes the next files for one reader: first those a reader gave back, else the next not
// yet taken. Returns the jobs [first, end). REQUIRES: the lock held and files waiting.
std::pair<std::size_t, std::size_t> take_files(Window& window) {
    const std::size_t batch = batch_size(window);
    if (!window.given_back.empty()) {
        auto& [first, end] = window.given_back.back();
        const std::pair<std::size_t, std::size_t> taken{first, std::min(end, first + batch)};
        first = taken.second;
        if (first == end) {
            window.given_back.pop_back();
        }
        return taken;
    }
    const std::size_t first = window.taken;
    window.taken = std::min(window.added, first + batch);
    return {first, window.taken};
}

// The CPU time this thread has used.
std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Counts `count` files read in `elapsed`, `on_cpu` of it on the CPU, into the typical time
// per file and the share of time spent waiting, giving the latest an eighth of the weight,
// so that both soon follow a change in what is read. REQUIRES: the lock held and `count`
// above zero.
void count_time(Window& window, std::chrono::nanoseconds elapsed, std::chrono::nanoseconds on_cpu,
                std::size_t count) {
    const std::chrono::nanoseconds per_file =
        std::max(elapsed / static_cast<std::int64_t>(count), std::chrono::nanoseconds(1));
    window.typical_time = window.typical_time.count() == 0
                              ? per_file
                              : window.typical_time - window.typical_time / 8 + per_file / 8;
    const std::int64_t wall = std::max<std::int64_t>(elapsed.count(), 1);
    const int busy = static_cast<int>(std::min<std::int64_t>(1000 * on_cpu.count() / wall, 1000));
    window.waiting_permille += (1000 - busy - window.waiting_permille) / 8;
}

// Feeds the front jobs that are done, in order, and tells the walk if it waits for that.
// The reader that finishes the front does this, so the walk's thread does not fetch every
// hash from the core that made it. REQUIRES: the lock held.
void feed_done(Window& window) {
    const std::size_t before = window.fed;
    while (window.fed < window.added && window.at(window.fed).done) {
        Job& job = window.at(window.fed++);
        file_hash::feed_le64(window.tree, file_hash::report(job.hash, job.path));
        job.done = false;
    }
    if (window.fed != before && window.walk_waits) {
        window.fed_more.notify_one();
    }
}

// Hashes the jobs [first, end) with the lock released, then marks them done; gives back the
// rest when they take far longer than a batch should. Wakes a sleeping reader first when
// files are left that it could take, or when no idle reader watches for files any more.
void hash_jobs(Window& window, Reader& reader, std::pair<std::size_t, std::size_t> jobs,
               std::unique_lock<std::mutex>& lock) {
    const auto [first, end] = jobs;
    const bool wake = window.sleeping > 0 && (files_waiting(window) || !window.watched);
    lock.unlock();
    if (wake) {
        window.job_ready.notify_one();
    }
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds cpu_start = thread_cpu_time();
    std::chrono::nanoseconds elapsed{0};
    std::size_t next = first;
    while (next < end && elapsed <= Window::kGiveBackTime) {
        Job& job = window.at(next++);
        job.hash = file_hash::read_hash(reader, job.path.c_str());
        elapsed = std::chrono::steady_clock::now() - start;
    }
    lock.lock();
    for (std::size_t i = first; i < next; ++i) {
        window.at(i).done = true;
    }
    if (next < end) {
        window.given_back.emplace_back(next, end);
    }
    count_time(window, elapsed, thread_cpu_time() - cpu_start, next - first);
    feed_done(window);
}

// Watches for files for one interval, or sleeps until woken when another reader watches.
// REQUIRES: the lock held.
void idle_once(Window& window, std::unique_lock<std::mutex>& lock) {
    if (window.watched) {
        ++window.sleeping;
        window.job_ready.wait(lock);
        --window.sleeping;
        return;
    }
    window.watched = true;
    window.job_ready.wait_for(lock, window.watch);
    window.watched = false;
    window.watch = files_waiting(window) ? Window::kFirstWatch
                                         : std::min(window.watch * 2, Window::kLongestWatch);
}

// Waits until there are files to take (true) or the window closes (false). REQUIRES: the
// lock held.
bool wait_for_files(Window& window, std::unique_lock<std::mutex>& lock) {
    while (!window.closed && !files_waiting(window)) {
        idle_once(window, lock);
    }
    return !window.closed;
}

// A reader thread: takes the next files not yet taken and hashes them, until the window
// closes.
void read_jobs(Window& window) {
    if (kOwnDescriptorTable) {
        ::unshare(CLONE_FILES);
    }
    Reader reader;
    std::unique_lock lock(window.mutex);
    --window.starting;
    while (wait_for_files(window, lock)) {
        hash_jobs(window, reader, take_files(window), lock);
    }
}

// Hashes and feeds the handed-over jobs on the walk's own thread. REQUIRES: the lock held.
void hash_inline(Window& window) {
    if (!window.inline_reader) {
        window.inline_reader.emplace();
    }
    for (; window.taken < window.added; ++window.taken) {
        Job& job = window.at(window.taken);
        job.hash = file_hash::read_hash(*window.inline_reader, job.path.c_str());
        job.done = true;
    }
    feed_done(window);
}

// Hands the written jobs over to the readers; returns how many readers to start so that the
// idle ones can take every waiting file, as far as the limit allows: one reader per CPU, and
// more while the readers spend more than three quarters of their time off their CPUs (waiting
// for the disk: a reader that merely shares a busy machine's CPUs waits less), when a CPU can
// serve several. REQUIRES: the lock held.
std::size_t hand_over(Window& window) {
    window.added = window.written;
    window.fed_seen = window.fed;
    const std::size_t waiting = window.added - window.taken;
    const std::size_t batch = batch_size(window);
    const std::size_t limit = window.waiting_permille > 750 ? window.limit : window.busy_limit;
    std::size_t wanted = 0;
    while (window.readers.size() + wanted < limit && (window.idle() + wanted) * batch < waiting) {
        ++wanted;
    }
    window.starting += wanted;
    return wanted;
}

// Starts `count` readers without the lock (a start takes long, and the readers already
// running need the lock); when the system refuses a thread, the readers already made take
// every file, and with none at all the walk's own thread hashes them.
void start_readers(Window& window, std::size_t count) {
    std::size_t started = 0;
    try {
        for (; started < count; ++started) {
            window.readers.emplace_back([&window] { read_jobs(window); });
        }
    } catch (const std::system_error&) {
        const std::lock_guard lock(window.mutex);
        window.starting -= count - started;
        if (window.readers.empty()) {
            hash_inline(window);
        }
    }
}

// Hands the written jobs over.
void hand_over_unlocked(Window& window) {
    std::size_t wanted = 0;
    {
        const std::lock_guard lock(window.mutex);
        wanted = hand_over(window);
    }
    start_readers(window, wanted);
}

// Hands the written jobs over if the lock is free at once. On a busy machine the reader that
// holds it may have lost its processor; the walk, which every file waits for, goes on instead
// and offers them again with the next file.
void offer(Window& window) {
    std::size_t wanted = 0;
    {
        const std::unique_lock lock(window.mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            return;
        }
        wanted = hand_over(window);
    }
    start_readers(window, wanted);
}

// Hands the written jobs over and waits until `enough` holds of what is fed. The walk waits
// anyway, so it may wake a reader itself.
template <typename Enough>
void hand_over_and_wait(Window& window, Enough enough) {
    hand_over_unlocked(window);
    std::unique_lock lock(window.mutex);
    if (files_waiting(window) && window.idle() > 0) {
        window.job_ready.notify_one();
    }
    window.walk_waits = true;
    window.fed_more.wait(lock, enough);
    window.walk_waits = false;
    window.fed_seen = window.fed;
}

}  // namespace

void WindowClose::operator()(Window* window) const {
    delete window;
}

TreeWindow open_window(XXH64_state_t* tree, const TreeReading& reading) {
    return TreeWindow(new Window(tree, reading));
}

void append(Window& window, const std::string& path) {
    if (window.written - window.fed_seen == window.ring) {
        hand_over_and_wait(window, [&] { return window.written - window.fed < window.ring; });
    }
    std::unique_ptr<Job[]>& part = window.parts[window.written % window.ring / Window::kPart];
    if (!part) {
        part = std::make_unique<Job[]>(Window::kPart);
    }
    // No reader touches a job between its feeding and its hand-over, so no lock is needed.
    Job& job = window.at(window.written++);
    job.path = path;
    if (window.written - window.added >= Window::kHandOver) {
        offer(window);
    }
}

void hand_over_before_directory(Window& window) {
    if (window.written > window.added) {
        offer(window);
    }
}

void feed_all(Window& window) {
    hand_over_and_wait(window, [&] { return window.fed == window.written; });
}

}  // namespace velmora::tree_window
