// interface_close.h -- how an acceptor asks a host writer to end its loop.
#ifndef KOR_RECORDS_INTERFACE_CLOSE_H
#define KOR_RECORDS_INTERFACE_CLOSE_H

class interface_close {
 public:
  virtual int close() = 0;
  virtual ~interface_close() = default;
};

#endif  // KOR_RECORDS_INTERFACE_CLOSE_H
