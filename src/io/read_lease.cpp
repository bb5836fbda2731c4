#include "io/read_lease.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>

namespace framelint::io {
namespace {

// The kernel tells a lease holder of a waiting writer with SIGIO, which would
// end the process; the holder asks with F_GETLEASE instead.
void set_aside_the_knock_signal()
{
    static const bool done = [] {
        struct sigaction now {};
        if (::sigaction(SIGIO, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGIO, &ignore, nullptr);
        }
        return true;
    }();
    (void)done;
}

}  // namespace

lease_taken take_read_lease(int fd)
{
    set_aside_the_knock_signal();
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        return lease_taken::held;
    }
    // EAGAIN: open for writing somewhere (the kernel's word for it). Anything
    // else (EINVAL, a file system without leases; EACCES, another user's
    // file without CAP_LEASE) leaves the rewrite to its own comparisons.
    return errno == EAGAIN ? lease_taken::writer_open : lease_taken::unsupported;
}

bool lease_broken(int fd)
{
    // While a break is pending, the lease reads as what it is being broken to.
    return ::fcntl(fd, F_GETLEASE) != F_RDLCK;
}

void release_lease(int fd) { ::fcntl(fd, F_SETLEASE, F_UNLCK); }

}  // namespace framelint::io
