// cola.cpp -- the session queue's accounting.
#include "records/cola.h"

#include <ace/Message_Block.h>

namespace {

// The queue whose enqueue_tail this thread is in, and whether that enqueue
// has a taker to wake once the lock is released.
thread_local const ColaSesion* t_en_curso = nullptr;
thread_local bool t_despertar = false;

}  // namespace

// The two ACE objects of a message, and the allocator's headers and its
// smallest chunk for the data.
const size_t ColaSesion::kCosteMensaje = sizeof(ACE_Message_Block) + sizeof(ACE_Data_Block) + 64;

int ColaSesion::enqueue_tail(ACE_Message_Block* mb, ACE_Time_Value* plazo) {
  // The kind is read before the enqueue: once queued, the message belongs to
  // the queue and its taker may release it at once.
  const bool hangup = mb != nullptr && mb->msg_type() == ACE_Message_Block::MB_HANGUP;
  t_en_curso = this;
  t_despertar = false;
  const int rc = Cola::enqueue_tail(mb, plazo);
  t_en_curso = nullptr;
  if (t_despertar) {
    t_despertar = false;
    not_empty_cond_.signal();
  }
  if (rc != -1 && hangup) colgada_ = true;
  return rc;
}

// Called with the lock held whenever a message is put in.
int ColaSesion::signal_dequeue_waiters() {
  if (t_en_curso == this) {
    t_despertar = true;
    return 0;
  }
  return Cola::signal_dequeue_waiters();
}

bool ColaSesion::is_full_i() { return cur_bytes_ + cur_count_ * kCosteMensaje >= high_water_mark_; }

int ColaSesion::deactivate_i(int pulso) {
  if (pulso == 0) desactivada_ = true;
  return Cola::deactivate_i(pulso);
}

int ColaSesion::activate_i() {
  desactivada_ = false;
  return Cola::activate_i();
}
