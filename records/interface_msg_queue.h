// interface_msg_queue.h -- how a task reaches another task's message queue
// without knowing its class.
#ifndef KOR_RECORDS_INTERFACE_MSG_QUEUE_H
#define KOR_RECORDS_INTERFACE_MSG_QUEUE_H

#include <ace/Message_Queue_T.h>
#include <ace/Synch_Traits.h>

class interface_msg_queue {
 public:
  // The owning task's own queue; it lives as long as the task.
  virtual ACE_Message_Queue<ACE_MT_SYNCH>* obtener_cola() = 0;
  virtual ~interface_msg_queue() = default;
};

#endif  // KOR_RECORDS_INTERFACE_MSG_QUEUE_H
