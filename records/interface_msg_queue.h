// interface_msg_queue.h -- how a task reaches another task's message queue
// without knowing its class.
#ifndef KOR_RECORDS_INTERFACE_MSG_QUEUE_H
#define KOR_RECORDS_INTERFACE_MSG_QUEUE_H

#include "records/cola.h"

class interface_msg_queue {
 public:
  // The owning task's own queue; it lives as long as the task.
  virtual Cola* obtener_cola() = 0;
  virtual ~interface_msg_queue() = default;
};

#endif  // KOR_RECORDS_INTERFACE_MSG_QUEUE_H
