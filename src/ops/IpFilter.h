// The IP filter: the frame "Дополнительные функции" with "Ограничение доступа" and up to five
// allowed addresses, all kept in one array parameter of type 0xC4 that the reference file
// names per type (prefix + "IPFiltr", key IPFiltr).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/Front.h"
#include "model/GroupVocabulary.h"
#include "ops/Access.h"
#include "ops/Controls.h"
#include "platform/Host.h"

namespace ctl {

class Task_CL;

inline constexpr int kIpFilterSwitchTag = 10;
inline constexpr int kIpFilterEdits = 5;

// The filter's parameter number; 0 when the type has none (own prefix first, then common).
uint16_t IpFilterParameter(const ReferenceFile& ref, uint16_t typeCode);
// Not empty, not 0.0.0.0, not 255.255.255.255.
bool ValidIpText(const std::string& text);

struct IpFilterFrame {
  std::unique_ptr<Control> root;  // BuildForm(IpFilterForm())
  uint16_t parameter = 0;
  Control* Switch();
  Control* Edit(int i);  // i from 0; nullptr beyond the frame's edits
  Control* Message();
};

// Looks the parameter up; shows the frame with the configuration's values (message cleared)
// when there is one, else hides it.
void PrepareIpFilter(IpFilterFrame& frame, const ReferenceFile& ref, uint16_t typeCode,
                     const GroupVocabulary& vocab);
// The configuration's value in the edits; "Ограничение доступа" checked exactly when the
// value exists and not all its elements are invalid.
void ShowIpFilter(IpFilterFrame& frame, const GroupVocabulary& vocab);
// The edits into the configuration (the record made when missing): unchecked, or an invalid
// text, stores 0.0.0.0.
void StoreIpFilter(IpFilterFrame& frame, GroupVocabulary& vocab, const Task_CL* config);

// Reads the elements one by one until one fails; each as "a.b.c.d".
std::vector<std::string> ReadIpFilter(TFront& front, int n, uint16_t parameter, int elementSize,
                                      int maxElements);
// The addresses read become the element values (invalid ones 0.0.0.0); the list is emptied.
void StoreReadIpFilter(std::vector<std::string>& kept, uint16_t parameter, GroupVocabulary& vocab,
                       const Task_CL& config);

struct IpFilterWriteOutcome {
  bool ok = false;
  int code = 0;
  int written = 0;
  std::string text;
};
// Writes the configuration's filter value element by element (the lock-first flag on the
// first) with access level 2 from the password; level 1 at the end.
IpFilterWriteOutcome WriteIpFilter(TFront& front, Host& host, int n, uint16_t parameter,
                                   const GroupVocabulary& vocab, const PasswordSource& password);

}  // namespace ctl
