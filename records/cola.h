// cola.h -- the message queue of every session task.
//
// Its deadlines are read from the monotonic clock, so that a step of the
// system clock neither holds a message back nor cuts a wait short: a
// deadline is the queue's own gettimeofday() plus the wait.
#ifndef KOR_RECORDS_COLA_H
#define KOR_RECORDS_COLA_H

#include <ace/Message_Queue_T.h>
#include <ace/Monotonic_Time_Policy.h>
#include <ace/Synch_Traits.h>
#include <ace/Task_T.h>

using Cola = ACE_Message_Queue<ACE_MT_SYNCH, ACE_Monotonic_Time_Policy>;

// A task whose own queue is a Cola.
using TareaCola = ACE_Task<ACE_MT_SYNCH, ACE_Monotonic_Time_Policy>;

// An instant of the queues' clock.
using InstanteCola = ACE_Time_Value_T<ACE_Monotonic_Time_Policy>;

#endif  // KOR_RECORDS_COLA_H
