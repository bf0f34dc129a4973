// interface_Writers.h -- how the control task and an acceptor start and stop
// a host writer without knowing its class.
#ifndef KOR_RECORDS_INTERFACE_WRITERS_H
#define KOR_RECORDS_INTERFACE_WRITERS_H

class interface_Writers {
 public:
  // Starts the writer's thread; 0, or -1 when it cannot start.
  virtual int iniciar() = 0;
  // Stops the writer and waits until its thread has ended.
  virtual int detener() = 0;
  virtual ~interface_Writers() = default;
};

#endif  // KOR_RECORDS_INTERFACE_WRITERS_H
