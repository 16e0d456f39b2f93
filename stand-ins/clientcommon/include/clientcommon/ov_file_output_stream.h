#pragma once

#include "clientcommon/clientcommon_export.h"

// A file output stream of the client. Its holders construct and destroy it;
// this stand-in keeps only its mode.
class CLIENTCOMMON_EXPORT OvFileOutputStreamEx {
 public:
  explicit OvFileOutputStreamEx(int mode);
  ~OvFileOutputStreamEx();
  OvFileOutputStreamEx(const OvFileOutputStreamEx&) = delete;
  OvFileOutputStreamEx& operator=(const OvFileOutputStreamEx&) = delete;

  int mode() const { return mode_; }

 private:
  int mode_;
};
