#include "platform/shared_link.h"

#include <boost/container/string.hpp>
#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/managed_external_buffer.hpp>
#include <boost/lockfree/spsc_queue.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the status block's words are little-endian");

namespace tavrel::platform {

namespace bi = boost::interprocess;

namespace {

// The same allocation algorithm and name index as a managed_shared_memory segment, placed in a
// mapping of our own so that the descriptor can be checked before anything in it is trusted.
using Segment = bi::basic_managed_external_buffer<char, bi::rbtree_best_fit<bi::mutex_family>, bi::iset_index>;
using ShmAllocator = bi::allocator<char, Segment::segment_manager>;
using ShmString = boost::container::basic_string<char, std::char_traits<char>, ShmAllocator>;
using TextQueue = boost::lockfree::spsc_queue<ShmString, boost::lockfree::capacity<ScriptSegment::capacity>>;

// Every program that maps the segment relies on these layouts.
static_assert(sizeof(ShmString) == 32, "a queue slot holds one 32-byte string");
static_assert(sizeof(TextQueue) == 424, "write index at 0, read index at 64, 11 slots from 72");

// A producer that dies inside a push must not block the others for good: a robust mutex hands
// the lock on to the next one.
struct ProducerLock {
    ProducerLock()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    pthread_mutex_t mutex;
};

// The managed memory starts behind a small header whose magic is written last, so an opener can
// tell a finished segment from one whose creator died half-way.
constexpr std::size_t headerSize = 64;
constexpr std::uint64_t segmentMagic = 0x314B4E494C564154ull; // "TAVLINK1"

constexpr const char* scriptQueueName = "Script";
constexpr const char* daemonQueueName = "Daemon";
constexpr const char* producerLockName = "Producer";

constexpr auto creationWait = std::chrono::seconds(2);
// Where the system keeps the objects, as files: for the owner of one that cannot be opened.
constexpr const char* shmFolder = "/dev/shm/";
constexpr int pushWaitMs = 500;

std::string errnoText(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

std::string objectPath(const std::string& name)
{
    return "/" + name;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        // A mapping keeps the open file and with it an flock, so unlock explicitly.
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The owner as the log names it: "user 65534 (nobody)".
std::string ownerText(uid_t uid)
{
    std::string text = "user " + std::to_string(uid);
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_name != nullptr)
        text += std::string(" (") + found->pw_name + ")";
    return text;
}

// Waits a little for the flock of `fd`; false when it was not had.
bool lockWithin(int fd, std::chrono::steady_clock::duration wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An object of that name that another user made (`fd` open on it, or -1 when this user may not
// even open it). Nothing in it is trusted, and the name is taken back: the object is removed, as
// root may (the sticky bit of the shared-memory folder lets nobody else remove another user's
// object). Returns whose it was; empty when it was gone or replaced meanwhile. Throws
// ForeignOwner when it cannot be removed.
std::string takeBack(const std::string& name, int fd)
{
    const std::string label = "'" + name + "'";
    const std::string file = std::string(shmFolder) + name;
    struct stat info{};
    if ((fd >= 0 ? ::fstat(fd, &info) : ::stat(file.c_str(), &info)) != 0) {
        if (errno == ENOENT)
            return {};
        throw SharedLinkError(SharedLinkError::Kind::Failed, errnoText("cannot inspect " + label, errno));
    }
    if (info.st_uid == ::geteuid())
        return {};
    const std::string owner = ownerText(info.st_uid);
    // Our own programs that meet the same object take turns: whoever comes second finds the name
    // no longer on that object and removes nothing (the new one least of all). Its owner may hold
    // the lock to stall this: then it goes on without.
    if (fd >= 0)
        lockWithin(fd, creationWait);
    struct stat named{};
    if (::stat(file.c_str(), &named) != 0 || named.st_dev != info.st_dev || named.st_ino != info.st_ino)
        return {};
    if (::shm_unlink(objectPath(name).c_str()) != 0) {
        if (errno == ENOENT)
            return {};
        if (errno == EPERM || errno == EACCES)
            throw SharedLinkError(SharedLinkError::Kind::ForeignOwner,
                                  label + " belongs to " + owner +
                                      ", not to this user, and only its owner or root may remove it");
        throw SharedLinkError(SharedLinkError::Kind::Failed,
                              errnoText("cannot remove " + label + " of " + owner, errno));
    }
    return owner;
}

// Opens (and, when `create`, exclusively creates) the object, checks that it is ours, and under
// an flock sizes it and lets `initialise` finish it when `initialised` says it is not yet.
// Returns the read-write mapping of `size` bytes. A creator takes the name back from another
// user's object (see takeBack) and adds a line saying whose it was to `tookBack`.
unsigned char* openObject(const std::string& name, bool create, std::size_t size,
                          const std::function<bool(unsigned char*)>& initialised,
                          const std::function<void(unsigned char*)>& initialise, std::string* tookBack)
{
    const std::string path = objectPath(name);
    const std::string label = "'" + name + "'";
    int fd = -1;
    std::string lastOwner; // of the object removed last
    for (int attempt = 0; fd < 0 && attempt < 10; ++attempt) {
        if (create) {
            fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) {
                // Exactly 0600, whatever the umask.
                ::fchmod(fd, 0600);
                break;
            }
            if (errno != EEXIST)
                break;
        }
        fd = ::shm_open(path.c_str(), O_RDWR, 0);
        if (fd < 0) {
            if (create && errno == ENOENT) // removed in between: create it after all
                continue;
            if (!(create && errno == EACCES))
                break;
        } else {
            struct stat info{};
            if (!create || (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid()))
                break;
        }
        // Another user's: never used, its name taken back and the object made anew.
        const Descriptor foreign(fd);
        fd = -1;
        const std::string owner = takeBack(name, foreign.get());
        if (!owner.empty()) {
            lastOwner = owner;
            if (tookBack != nullptr)
                *tookBack += (tookBack->empty() ? "" : "; ") + label + " belonged to " + owner +
                             ": it was removed and made anew";
        }
    }
    if (fd < 0) {
        const int error = errno;
        if (!lastOwner.empty())
            throw SharedLinkError(SharedLinkError::Kind::ForeignOwner,
                                  label + " was made again by " + lastOwner + " each time it was removed");
        if (error == ENOENT)
            throw SharedLinkError(SharedLinkError::Kind::Missing, label + " does not exist");
        if (error == EACCES) {
            struct stat info{};
            const std::string file = std::string(shmFolder) + name;
            throw SharedLinkError(SharedLinkError::Kind::ForeignOwner,
                                  label + " belongs to " +
                                      (::stat(file.c_str(), &info) == 0 ? ownerText(info.st_uid) : "another user"));
        }
        throw SharedLinkError(SharedLinkError::Kind::Failed, errnoText("cannot open " + label, error));
    }
    Descriptor descriptor(fd);

    struct stat info{};
    if (::fstat(fd, &info) != 0)
        throw SharedLinkError(SharedLinkError::Kind::Failed, errnoText("cannot inspect " + label, errno));
    if (info.st_uid != ::geteuid())
        throw SharedLinkError(SharedLinkError::Kind::ForeignOwner,
                              label + " belongs to " + ownerText(info.st_uid) + ", not to this user");

    if (!lockWithin(fd, creationWait)) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw SharedLinkError(SharedLinkError::Kind::Failed, errnoText("cannot lock " + label, errno));
        throw SharedLinkError(SharedLinkError::Kind::Failed, label + " is held by a program that is creating it");
    }

    if (::fstat(fd, &info) != 0)
        throw SharedLinkError(SharedLinkError::Kind::Failed, errnoText("cannot inspect " + label, errno));
    if (info.st_size == 0) {
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
            throw SharedLinkError(SharedLinkError::Kind::Failed, errnoText("cannot size " + label, errno));
    } else if (static_cast<std::size_t>(info.st_size) != size) {
        throw SharedLinkError(SharedLinkError::Kind::Failed, label + " has " + std::to_string(info.st_size) +
                                                                 " bytes, not " + std::to_string(size));
    }

    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
        throw SharedLinkError(SharedLinkError::Kind::Failed, errnoText("cannot map " + label, errno));
    auto* bytes = static_cast<unsigned char*>(view);
    try {
        if (!initialised(bytes))
            initialise(bytes);
    } catch (...) {
        ::munmap(view, size);
        throw;
    }
    return bytes;
}

std::uint64_t loadMagic(const unsigned char* header)
{
    return __atomic_load_n(reinterpret_cast<const std::uint64_t*>(header), __ATOMIC_ACQUIRE);
}

} // namespace

std::string sharedObjectName(const std::string& base)
{
    const char* suffix = std::getenv("TAVREL_SHM_SUFFIX");
    if (suffix == nullptr || *suffix == '\0')
        return base;
    return base + "." + suffix;
}

// ---- the segment ----

struct ScriptSegment::Impl {
    unsigned char* view = nullptr;
    Segment segment;
    TextQueue* script = nullptr;
    TextQueue* daemon = nullptr;
    ProducerLock* producer = nullptr;

    ~Impl()
    {
        // Forget the manager before its memory goes; nothing in the segment is destroyed.
        segment = Segment();
        if (view != nullptr)
            ::munmap(view, ScriptSegment::size);
    }

    TextQueue* queue(Queue which) const { return which == Queue::Script ? script : daemon; }
};

namespace {

std::unique_ptr<ScriptSegment::Impl> openSegment(const std::string& name, bool create, std::string* tookBack)
{
    auto impl = std::make_unique<ScriptSegment::Impl>();
    impl->view = openObject(
        name, create, ScriptSegment::size,
        [](unsigned char* view) { return loadMagic(view) == segmentMagic; },
        [](unsigned char* view) {
            // New, or left half-made by a creator that died: start it afresh.
            std::memset(view, 0, headerSize);
            Segment segment(bi::create_only, view + headerSize, ScriptSegment::size - headerSize);
            segment.construct<TextQueue>(scriptQueueName)();
            segment.construct<TextQueue>(daemonQueueName)();
            segment.construct<ProducerLock>(producerLockName)();
            __atomic_store_n(reinterpret_cast<std::uint64_t*>(view), segmentMagic, __ATOMIC_RELEASE);
        },
        tookBack);
    try {
        impl->segment = Segment(bi::open_only, impl->view + headerSize, ScriptSegment::size - headerSize);
        impl->script = impl->segment.find_or_construct<TextQueue>(scriptQueueName)();
        impl->daemon = impl->segment.find_or_construct<TextQueue>(daemonQueueName)();
        impl->producer = impl->segment.find_or_construct<ProducerLock>(producerLockName)();
    } catch (const std::exception& e) {
        throw SharedLinkError(SharedLinkError::Kind::Failed, "'" + name + "' is unusable: " + e.what());
    }
    return impl;
}

} // namespace

ScriptSegment::ScriptSegment(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ScriptSegment::~ScriptSegment() = default;

std::unique_ptr<ScriptSegment> ScriptSegment::openOrCreate(const std::string& name, std::string* tookBack)
{
    return std::unique_ptr<ScriptSegment>(new ScriptSegment(openSegment(name, true, tookBack)));
}

std::unique_ptr<ScriptSegment> ScriptSegment::openExisting(const std::string& name)
{
    return std::unique_ptr<ScriptSegment>(new ScriptSegment(openSegment(name, false, nullptr)));
}

ScriptSegment::PushResult ScriptSegment::push(Queue which, const std::string& text)
{
    pthread_mutex_t* mutex = &impl_->producer->mutex;
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += pushWaitMs / 1000;
    until.tv_nsec += static_cast<long>(pushWaitMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    int locked = ::pthread_mutex_timedlock(mutex, &until);
    if (locked == EOWNERDEAD) {
        // Its owner died mid-push; the rings stay consistent because an index is published last.
        ::pthread_mutex_consistent(mutex);
        locked = 0;
    }
    if (locked != 0)
        return PushResult::Busy;

    PushResult result = PushResult::Pushed;
    TextQueue* queue = impl_->queue(which);
    if (queue->write_available() == 0) {
        result = PushResult::Full;
    } else {
        try {
            ShmString copy(text.data(), text.size(), ShmAllocator(impl_->segment.get_segment_manager()));
            if (!queue->push(copy))
                result = PushResult::Full;
        } catch (const std::exception&) {
            // bad_alloc, or a length error for a text longer than the segment's free memory.
            result = PushResult::NoRoom;
        }
    }
    ::pthread_mutex_unlock(mutex);
    return result;
}

bool ScriptSegment::pop(Queue which, std::string& text)
{
    return impl_->queue(which)->consume_one([&text](ShmString& queued) { text.assign(queued.data(), queued.size()); });
}

bool ScriptSegment::remove(const std::string& name)
{
    return ::shm_unlink(objectPath(name).c_str()) == 0;
}

// ---- the status block ----

std::unique_ptr<SharedStatusBlock> SharedStatusBlock::openOrCreate(const std::string& name, std::string* tookBack)
{
    // A fresh object is zero-filled by its sizing; an existing one is left as it is, so the half
    // that the other program has just written survives.
    unsigned char* view = openObject(
        name, true, size, [](unsigned char*) { return true; }, [](unsigned char*) {}, tookBack);
    return std::unique_ptr<SharedStatusBlock>(new SharedStatusBlock(view));
}

SharedStatusBlock::~SharedStatusBlock()
{
    ::munmap(view_, size);
}

std::uint8_t SharedStatusBlock::byte(Field field) const
{
    return __atomic_load_n(view_ + field, __ATOMIC_RELAXED);
}

void SharedStatusBlock::setByte(Field field, std::uint8_t value)
{
    __atomic_store_n(view_ + field, value, __ATOMIC_RELAXED);
}

std::uint32_t SharedStatusBlock::word(Field field) const
{
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(view_ + field), __ATOMIC_RELAXED);
}

void SharedStatusBlock::setWord(Field field, std::uint32_t value)
{
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(view_ + field), value, __ATOMIC_RELAXED);
}

void SharedStatusBlock::flush()
{
    ::msync(view_, size, MS_SYNC);
}

bool SharedStatusBlock::remove(const std::string& name)
{
    return ::shm_unlink(objectPath(name).c_str()) == 0;
}

} // namespace tavrel::platform
