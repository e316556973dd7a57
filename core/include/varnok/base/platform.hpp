#pragma once
// The calls that differ between operating systems, in one place: block sharing and in-kernel
// copies, space reservation, early write-back, read-ahead hints and durable flushes, look-up-only
// folder descriptors, the system's error text, closing the inherited descriptors of a started
// process, the key under which two paths name one file, a file's modification time, sockets closed
// on exec that never raise SIGPIPE, in-kernel sends of file data. This build has the Linux
// versions; a macOS build supplies the same functions (clonefile, fcopyfile, F_PREALLOCATE,
// F_FULLFSYNC, st_mtimespec, FD_CLOEXEC and SO_NOSIGPIPE set after socket and accept, folded_name).
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnok::platform {

// Copies up to len bytes between two files at the given offsets (advanced by what was copied)
// without passing them through user space; the number copied, or -1 with errno set.
ssize_t copy_range(int in, off_t* in_off, int out, off_t* out_off, std::uint64_t len);
// True when an error of copy_range means that these files cannot be copied this way at all.
bool copy_range_unsupported(int err);

// Makes out a copy-on-write clone of the whole of in (sharing its blocks); 0 or the error.
int clone_whole(int in, int out);

// A descriptor of a folder good only for looking names up in it (O_PATH here); -1 on failure.
int open_for_lookups(const char* dir);

// Asks a process started with these actions to close every descriptor from `from` on.
int close_from_on_spawn(void* spawn_file_actions, int from);

// Reserves size bytes for the file so that writing it cannot run out of space later, and sets
// its length; 0 or the error number (no error where the file system cannot reserve).
int reserve(int fd, std::uint64_t size);

// Starts writing a range of the file to the disk without waiting for it (a hint: nothing
// happens where the system has no such call).
void start_writeback(int fd, std::uint64_t offset, std::uint64_t len);

// Tells the system that the file will be read once from start to end (a hint).
void advise_sequential(int fd);

// Makes the file's data durable on the disk before returning; 0 or the error number (macOS
// needs F_FULLFSYNC for that).
int flush_data(int fd);

// The system's description of an error number.
std::string error_text(int errnum);

// The key under which relative paths, already joined part by part with '/', name one file on
// this system's file systems: equal keys, one file. Linux compares names byte for byte, so
// here it is the path itself; a macOS build returns folded_name(rel).
std::string path_key(std::string_view rel);

// The modification time of a file as fstat or stat reports it.
struct timespec mtime_of(const struct stat& st);

// A socket that is closed on exec; -1 with errno on failure.
int open_socket(int domain, int type);
// The next waiting connection of a listener, closed on exec; -1 with errno on failure. peer
// receives the address it comes from.
int accept_connection(int listener, sockaddr_storage& peer);
// Writes to a socket without raising SIGPIPE when the peer has gone; as send.
ssize_t send_some(int fd, const char* data, std::size_t len);
// Sends up to len bytes of file from offset to a socket in the kernel, moving offset on by
// what was sent; 0 at the end of the file, -1 with errno like send. This call may raise
// SIGPIPE; errno ENOSYS where the system has no such call.
ssize_t send_file(int sock, int file, std::uint64_t& offset, std::size_t len);
// True when an error of send_file means that this file cannot be sent that way at all.
bool send_file_unsupported(int err);
// Bytes written to a socket that its peer has not acknowledged yet; -1 when it cannot be told.
long unsent_bytes(int sock);
// How many files the process may have open at once (its soft limit); the largest value when
// there is no limit or it cannot be read.
std::uint64_t open_file_limit();

// The key of a name on a file system that ignores letter case and Unicode normalisation (APFS
// and HFS+ with macOS's defaults); name_fold.cpp says what it covers.
std::string folded_name(std::string_view utf8);

// The number of processors this process may run on (its CPU affinity where the system has one,
// else all of them), at least 1: what a pool of worker threads is sized by.
unsigned usable_cpus();

}  // namespace varnok::platform
