// roles.h -- the role codes a local party reports to its host writer, and the
// letter each prints as in the log.
#ifndef KOR_RECORDS_ROLES_H
#define KOR_RECORDS_ROLES_H

const int kRolCliente = 2;
const int kRolGateway = 3;
const int kRolServidor = 4;

// 2 C, 3 G, 4 S, anything else a blank.
inline char letra_rol(int rol) {
  switch (rol) {
    case kRolCliente:
      return 'C';
    case kRolGateway:
      return 'G';
    case kRolServidor:
      return 'S';
    default:
      return ' ';
  }
}

#endif  // KOR_RECORDS_ROLES_H
