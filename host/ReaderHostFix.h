// ReaderHostFix.h -- the host reader of a Fix-kind session: one FIX message
// (or block) at a time from the host, each handed unchanged to the client's
// local writer. No session number, key or packed block is involved.
#ifndef KOR_HOST_READERHOSTFIX_H
#define KOR_HOST_READERHOSTFIX_H

#include <memory>

#include "host/LectorHost.h"

class ReaderHostFix : public LectorHost {
 public:
  // Throws std::bad_alloc when the message buffer cannot be had.
  explicit ReaderHostFix(const EnlacesReader& enlaces, st_wrk& estado = st_wrk::instancia());
  ~ReaderHostFix() override;

  int svc() override;

 private:
  void arrancar();
  void bucle();
  bool reenviar(int largo, int rc);
  bool seguir_tras_mensaje();

  std::unique_ptr<char[]> buffer_;  // one message

  // The loop's own state (thread only).
  ACE_Time_Value limite_;  // for each read of a message's head
  int time_queue_ = 0;
};

#endif  // KOR_HOST_READERHOSTFIX_H
