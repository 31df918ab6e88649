#include "acquisition/Modbus.h"

struct TModbus::Impl {};

TModbus::TModbus() : d_(std::make_unique<Impl>()) {}
TModbus::~TModbus() = default;
int TModbus::OpenLink(const LinkParams&) { return kLinkError; }
int TModbus::ReadInputRegisters(uint16_t, uint16_t, uint16_t*) { return kLinkError; }
int TModbus::CloseLink() { return kLinkOk; }
void TModbus::Abort() {}
void TModbus::Resume() {}
