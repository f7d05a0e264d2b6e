// Temporary bodies; the real ones follow.
#include "comm/Link.h"

namespace ctl {
const char* LinkTypeName(TLinkType) { return ""; }
const char* ProtocolName(TExchangeProtocol) { return ""; }
const char* StopBitsName(TStopBits) { return ""; }
const char* ArcTypeName(TArcType) { return ""; }
const char* RestrictionName(TRestrictionTypes) { return ""; }
bool LinkTypeFromName(std::string_view, TLinkType&) { return false; }
bool ProtocolFromName(std::string_view, TExchangeProtocol&) { return false; }
bool StopBitsFromName(std::string_view, TStopBits&) { return false; }
bool ArcTypeFromName(std::string_view, TArcType&) { return false; }
bool RestrictionFromName(std::string_view, TRestrictionTypes&) { return false; }
std::unique_ptr<TCustomLink> MakeLink(TLinkType) { return nullptr; }
TLinkType TLinkIni::ReadLinkType(std::string_view, std::string_view, TLinkType d) const { return d; }
TExchangeProtocol TLinkIni::ReadProtocol(std::string_view, std::string_view, TExchangeProtocol d) const { return d; }
TStopBits TLinkIni::ReadStopBits(std::string_view, std::string_view, TStopBits d) const { return d; }
TArcType TLinkIni::ReadArcType(std::string_view, std::string_view, TArcType d) const { return d; }
TRestrictionSet TLinkIni::ReadRestrictions(std::string_view, std::string_view, TRestrictionSet d) const { return d; }
void TLinkIni::WriteLinkType(std::string_view, std::string_view, TLinkType) {}
void TLinkIni::WriteProtocol(std::string_view, std::string_view, TExchangeProtocol) {}
void TLinkIni::WriteStopBits(std::string_view, std::string_view, TStopBits) {}
void TLinkIni::WriteArcType(std::string_view, std::string_view, TArcType) {}
void TLinkIni::WriteRestrictions(std::string_view, std::string_view, TRestrictionSet) {}
void TLinkIni::WriteHex(std::string_view, std::string_view, int, int32_t) {}
void TLinkIni::EraseSections(std::string_view) {}
bool TLinkIni::ReadPresent(std::string_view, std::string_view, std::string&) const { return false; }
void TConfiguration::Load(const std::string&, std::string_view) {}
void TConfiguration::LoadFromIni(const TLinkIni&, std::string_view) {}
bool TConfiguration::Save(const std::string&, std::string_view, std::string*) { return false; }
void TConfiguration::SaveToIni(TLinkIni&, std::string_view) const {}
std::string TConfiguration::EncodePin(std::string_view) { return {}; }
std::string TConfiguration::DecodePin(std::string_view, std::string*) { return {}; }
std::string TConfiguration::HidePin(std::string_view) { return {}; }
}  // namespace ctl
