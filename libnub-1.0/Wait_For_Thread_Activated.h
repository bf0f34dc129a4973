// Wait_For_Thread_Activated.h -- the meeting point of a task's starter and
// the thread it has just started.
#ifndef KOR_LIBNUB_WAIT_FOR_THREAD_ACTIVATED_H
#define KOR_LIBNUB_WAIT_FOR_THREAD_ACTIVATED_H

#include <ace/Barrier.h>

namespace NUB {

// A barrier for two parties: the starter calls esperar_activacion() after
// starting the thread, the thread calls it once it is ready, and neither
// returns before the other has arrived. It can be used again by the next
// pair of calls. A task derives from it.
class Wait_For_Thread_Activated {
 public:
  Wait_For_Thread_Activated();
  virtual ~Wait_For_Thread_Activated();
  Wait_For_Thread_Activated(const Wait_For_Thread_Activated&) = delete;
  Wait_For_Thread_Activated& operator=(const Wait_For_Thread_Activated&) = delete;

  // Returns 0 once both parties have arrived; -1 once the barrier is
  // cancelled.
  int esperar_activacion();

  // Releases a party that waits for a thread that will never arrive (and
  // every later wait) with -1.
  int cancelar_activacion();

 private:
  ACE_Thread_Barrier barrera_;
};

}  // namespace NUB

#endif  // KOR_LIBNUB_WAIT_FOR_THREAD_ACTIVATED_H
