#pragma once
// The YDN worker thread (YD/T 1363.3 ASCII frames): opens a link, reads the temperature (field
// 13) or humidity (field 17) word, closes the link.
#include <cstdint>
#include <memory>

#include "acquisition/LinkParams.h"

class TYdn {
 public:
  TYdn();
  ~TYdn();
  TYdn(const TYdn&) = delete;
  TYdn& operator=(const TYdn&) = delete;

  int OpenLink(const LinkParams& p);
  int ReadYdnValue(uint16_t field, uint16_t* buffer);
  int CloseLink();
  void Abort();
  void Resume();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};
