#include "acquisition/Ydn.h"

struct TYdn::Impl {};

TYdn::TYdn() : d_(std::make_unique<Impl>()) {}
TYdn::~TYdn() = default;
int TYdn::OpenLink(const LinkParams&) { return kLinkError; }
int TYdn::ReadYdnValue(uint16_t, uint16_t*) { return kLinkError; }
int TYdn::CloseLink() { return kLinkOk; }
void TYdn::Abort() {}
void TYdn::Resume() {}
