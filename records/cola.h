// cola.h -- the message queue of every session task.
//
// Its deadlines are read from the monotonic clock, so that a step of the
// system clock neither holds a message back nor cuts a wait short: a
// deadline is the queue's own gettimeofday() plus the wait.
#ifndef KOR_RECORDS_COLA_H
#define KOR_RECORDS_COLA_H

#include <atomic>
#include <cstddef>

#include <ace/Guard_T.h>
#include <ace/Message_Queue_T.h>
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
//
// A queue whose taker sends what it takes on a socket may lend that socket
// to the threads that put into it (abrir_envio_directo): while the taker
// waits on an empty queue, the turn to send is free, and a producer that
// takes it sends its bytes itself, without waiting for room, instead of
// waking the taker for them. What the socket does not take goes back at the
// head of the queue with the turn, ahead of anything put meanwhile, and the
// taker sends it. The taker holds the turn whenever it is not waiting on an
// empty queue (a take that ends waits for a producer's send to end first),
// so the bytes reach the socket in the order in which they were sent or put.
class MetricasConexion;

class ColaSesion : public Cola {
 public:
  static const size_t kCosteMensaje;

  ColaSesion() = default;
  // Leaves its connection's view first (vigilar).
  ~ColaSesion() override;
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

  // The taker's side of the direct send: from now on, while it waits on an
  // empty queue, producers may send on `handle`. Called by the taker
  // (which holds the turn outside its takes).
  void abrir_envio_directo(ACE_HANDLE handle);
  // No producer sends from now on: called by the taker before the socket
  // goes (it holds the turn, so no producer is sending).
  void cerrar_envio_directo();

  // The producer's side: the socket to send on, with the turn taken, when
  // the queue is open to direct sends, empty, and its taker waiting;
  // ACE_INVALID_HANDLE otherwise (put the message as usual). A turn taken
  // must be given back, at once: the taker waits for it.
  ACE_HANDLE tomar_turno();
  // Gives the turn back. `resto` (null, or a chain linked by next()) is
  // what the socket did not take; it goes at the head of the queue, in
  // order, whatever the water marks. `enviado`: bytes went out.
  void devolver_turno(ACE_Message_Block* resto, bool enviado);
  // When a producer's send last put bytes out (the epoch when none has):
  // the taker's heartbeats count the quiet from there too.
  InstanteCola ultimo_envio_directo();

  // The queue's depth counts in `metricas`' view, direction `sentido`
  // (Sentido), until the queue goes. Null: none. Called once by its owner.
  void vigilar(MetricasConexion* metricas, int sentido);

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
  // The taker's wait on an empty queue, which frees the turn while it
  // lasts and takes it back, once no producer holds it, before it returns.
  int wait_not_empty_cond(ACE_Time_Value* plazo) override;

 private:
  enum class Turno { tomador, libre, productor };

  MetricasConexion* metricas_ = nullptr;
  std::atomic<bool> colgada_{false};
  std::atomic<bool> desactivada_{false};
  // Guarded by the queue's lock.
  ACE_HANDLE envio_directo_ = ACE_INVALID_HANDLE;
  Turno turno_ = Turno::tomador;
  bool esperando_turno_ = false;  // the taker waits for a producer's send to end
  InstanteCola ultimo_directo_;
};

#endif  // KOR_RECORDS_COLA_H
