// cola.cpp -- the session queue's accounting.
#include "records/cola.h"

#include <ace/Message_Block.h>

// The two ACE objects of a message, and the allocator's headers and its
// smallest chunk for the data.
const size_t ColaSesion::kCosteMensaje = sizeof(ACE_Message_Block) + sizeof(ACE_Data_Block) + 64;

int ColaSesion::enqueue_tail(ACE_Message_Block* mb, ACE_Time_Value* plazo) {
  // The kind is read before the enqueue: once queued, the message belongs to
  // the queue and its taker may release it at once.
  const bool hangup = mb != nullptr && mb->msg_type() == ACE_Message_Block::MB_HANGUP;
  const int rc = Cola::enqueue_tail(mb, plazo);
  if (rc != -1 && hangup) colgada_ = true;
  return rc;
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
