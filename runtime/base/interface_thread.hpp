#pragma once
// The interface thread never waits on another program: a window that does stops answering for as
// long as that program (a service, a stopped lock holder, a slow disk) keeps it waiting.
//
// The test build proves it on every path the tests drive. The thread that builds and drives the
// window marks itself while it does (`Mark`), and every call that can wait on something outside
// the program asks `refuse_wait` first: taking a file lock with a limit, starting or waiting for a
// child process, a bus call, connecting to or reading from a socket, and listing a folder of the
// person's. Made on the marked thread, such a call ends the program at once naming itself, so a
// test that drives the path fails however fast the wait would have been this time. The checks
// sit in the modules that own the calls (the lock helper, bounded_command, the bus and socket
// clients, the storage scan, the listings of installed applications), so no caller goes around
// them.
//
// The mark is carried by every build, so that a call with a way not to wait (a reading that would
// wait for another program's work, and can answer "not read yet" instead) takes it there; the
// check is the test build's alone.

namespace base::interface_thread {

// Marks the calling thread as the interface thread while it lives. Marks nest.
class Mark {
 public:
  Mark();
  ~Mark();
  Mark(const Mark&) = delete;
  Mark& operator=(const Mark&) = delete;
};

// True while the calling thread is marked.
[[nodiscard]] bool marked();

#ifdef ZORV_CHECK_INTERFACE_WAITS

// Ends the program, naming `call`, when the calling thread is marked.
void refuse_wait(const char* call);

#else

inline void refuse_wait(const char* /*call*/) {}

#endif

}  // namespace base::interface_thread
