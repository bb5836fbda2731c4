#pragma once
// A read lease on an open file (fcntl F_SETLEASE): while it is held, another
// program's open of the file for writing (or a truncation) waits, and the
// holder can see that one knocked. Taken from before a file is read for a
// rewrite until after the replacement, so that no edit made meanwhile is lost.

namespace framelint::io {

enum class lease_taken {
    held,         // no other program has the file open for writing
    writer_open,  // another program has it open for writing now
    unsupported,  // the file system has no leases, or the file is another user's
};

// Takes a read lease on fd, opened read-only. The kernel's note that a writer
// knocked (SIGIO) is set aside once for the process, unless a handler of the
// program's own is in place; lease_broken() is how the holder learns of it.
lease_taken take_read_lease(int fd);

// Whether a program has asked to open the leased file for writing since the
// lease was taken: it waits until the lease is released.
bool lease_broken(int fd);

// Lets a waiting writer go on.
void release_lease(int fd);

}  // namespace framelint::io
