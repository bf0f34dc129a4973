// cola.h -- the message queue of every session task.
//
// Its deadlines are read from the monotonic clock, so that a step of the
// system clock neither holds a message back nor cuts a wait short: a
// deadline is the queue's own gettimeofday() plus the wait.
#ifndef KOR_RECORDS_COLA_H
#define KOR_RECORDS_COLA_H

#include <atomic>
#include <cstddef>

#include <ace/Message_Queue_T.h>
#include <ace/Guard_T.h>
#include <ace/Monotonic_Time_Policy.h>
#include <ace/Synch_Traits.h>
#include <ace/Task_T.h>
#include <ace/Thread_Mutex.h>

using Cola = ACE_Message_Queue<ACE_MT_SYNCH, ACE_Monotonic_Time_Policy>;

// A task whose own queue is a Cola.
using TareaCola = ACE_Task<ACE_MT_SYNCH, ACE_Monotonic_Time_Policy>;

// An instant of the queues' clock.
using InstanteCola = ACE_Time_Value_T<ACE_Monotonic_Time_Policy>;

// The queue that carries a session's units between its tasks (cola_host,
// cola_local).
//
// ACE counts only a message's data against the high water mark, so a peer
// that sends one-byte units would fill the memory long before the mark: a
// message costs its block, its data block and the allocator's share, some
// 200 bytes, whatever it carries. Here each message counts kCosteMensaje
// bytes on top of its data, so the water marks bound what the queue holds
// in memory.
//
// It also remembers whether a HANGUP has been put into it: the writer that
// drains it can then give up a write that the client has blocked for a whole
// write limit, since the session has ended behind it.
//
// A message put at the tail wakes a waiting taker only once the queue's lock
// is released: ACE wakes it with the lock still held, so that the taker's
// first step was to block again on that lock, and each message cost two more
// context switches. The queue's owner keeps it until every thread that puts
// into it has ended, so it is still there after the lock is released.
class ColaSesion : public Cola {
 public:
  static const size_t kCosteMensaje;

  ColaSesion() = default;
  ColaSesion(const ColaSesion&) = delete;
  ColaSesion& operator=(const ColaSesion&) = delete;

  int enqueue_tail(ACE_Message_Block* mb, ACE_Time_Value* plazo = nullptr) override;

  // Takes the head message without waiting, when there is one and `acepta`
  // (called with the queue's lock held; it may only look at the message)
  // says yes to it: one lock for what a look and a take would lock twice.
  // The message, with the count left in `*restantes`; null otherwise.
  template <typename Acepta>
  ACE_Message_Block* tomar_si(Acepta acepta, int* restantes = nullptr) {
    ACE_Guard<ACE_Thread_Mutex> guard(lock_);
    if (!guard.locked() || state_ == ACE_Message_Queue_Base::DEACTIVATED || is_empty_i() || !acepta(*head_))
      return nullptr;
    ACE_Message_Block* mb = nullptr;
    const int n = dequeue_head_i(mb);
    if (n == -1) return nullptr;
    if (restantes != nullptr) *restantes = n;
    return mb;
  }

  // A HANGUP has been queued (it may already have been taken).
  bool colgada() const { return colgada_.load(); }
  // The queue is deactivated. Unlike ACE's deactivated(), which reads the
  // state without the lock, safe from any thread.
  bool desactivada() const { return desactivada_.load(); }

 protected:
  // Called with the queue's lock held.
  bool is_full_i() override;
  int signal_dequeue_waiters() override;
  int deactivate_i(int pulso) override;
  int activate_i() override;

 private:
  std::atomic<bool> colgada_{false};
  std::atomic<bool> desactivada_{false};
};

#endif  // KOR_RECORDS_COLA_H
