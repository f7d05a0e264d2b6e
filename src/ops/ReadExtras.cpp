/*
 * Builds the hooks that ReadConfiguration calls around a whole-configuration read, and gives them
 * one shared record. The access hook asks for read access through RequestOperationAccess, passing
 * its text and result back. The other hooks share the record Kept through a shared pointer:
 * isSyncParameter fills in the time-synchronisation decision, readExtras reads the synchronisation
 * values and the IP filter into it, and storeExtras copies them into the vocabulary. So
 * storeExtras relies on readExtras having run first, and the captured host, ref and state must
 * outlive every copy of the hooks.
 */
#include "ops/ReadExtras.h"

#include <memory>

#include "library/Algoritms.h"
#include "model/TaskQueue.h"
#include "ops/AccessMode.h"
#include "ops/IpFilter.h"
#include "ops/Sync.h"
#include "platform/Text.h"

namespace ctl {

namespace {
struct Kept {
  SyncSupport sync;
  SyncReadBuffer buffer;
  uint16_t ipParameter = 0;
  std::vector<std::string> addresses;
};
}  // namespace

ReadHooks MakeReadHooks(Host& host, const ReferenceFile& ref, ConfigurationState& state,
                        uint16_t typeCode, bool canLink) {
  // Each lambda captures this shared pointer by value, so all copies of the hooks see the same
  // Kept, and it lives as long as the last hook that holds it.
  auto kept = std::make_shared<Kept>();
  ReadHooks h;
  h.requestAccess = [&host](TFront& front, int n, std::string& text) {
    AccessOutcome a = RequestOperationAccess(front, host, n, AccessPurpose::Read, {});
    text = a.text;
    return a.result;
  };
  // The decision is cached only once it says supported; while it says unsupported, it is worked
  // out again on every call.
  h.isSyncParameter = [kept, &ref, &state, typeCode](uint16_t p) {
    if (!kept->sync.supported) kept->sync = DecideSyncSupport(ref, state.Configuration(), typeCode);
    for (const SyncRow& r : kept->sync.rows)
      if (r.parameter == p) return true;
    return false;
  };
  h.readExtras = [kept, &host, &ref, &state, typeCode, canLink](TFront& front, int n,
                                                               std::string& text) {
    const Task_CL* config = state.Configuration();
    if (!config) return true;
    // The decision is made again here from the configuration the read just built, and it replaces
    // anything isSyncParameter cached earlier.
    kept->sync = DecideSyncSupport(ref, config, typeCode);
    kept->buffer = ReadSyncValues(front, host, n, kept->sync, *config, typeCode, canLink);
    bool ok = true;
    // Each failed setting makes the read not ok, but each failure overwrites the text. So if
    // 0x1000 and 0x1001 both fail, only 0x1001 is named.
    for (size_t i = 0; i < kept->buffer.rows.size(); ++i)
      // An empty text is a value (a server name not set); only a failed read is missing.
      if (kept->buffer.rows[i].IsSetting() &&
          (i >= kept->buffer.read.size() || !kept->buffer.read[i])) {
        ok = false;
        text = "Параметр " + IntToHex(kept->buffer.rows[i].parameter, 4) + " не прочитан";
      }
    kept->ipParameter = IpFilterParameter(ref, typeCode);
    if (kept->ipParameter) {
      const TAlgParam* p = ReferencedParam(*config, kept->ipParameter);
      // When the referenced parameter is missing or its size or count is zero, the filter is read
      // as 5 entries of 4 bytes.
      kept->addresses = ReadIpFilter(front, n, kept->ipParameter, p && p->size ? p->size : 4,
                                     p && p->count ? p->count : 5);
    }
    return ok;
  };
  h.storeExtras = [kept, &state](GroupVocabulary& vocab) {
    const Task_CL* config = state.Configuration();
    if (!config) return;
    StoreReadValues(kept->buffer, vocab, *config);
    if (!kept->addresses.empty())
      StoreReadIpFilter(kept->addresses, kept->ipParameter, vocab, *config);
  };
  return h;
}

}  // namespace ctl
