/*
 * Builds and drives the time-synchronisation page and its exchanges with the controller.
 * DecideSyncSupport reads the reference file to learn whether a type synchronises, which page
 * variant it gets, and the rows that tie a configuration parameter to a control tag, a default
 * text and an optional marker. SyncPage::Make builds the controls and fills their lists.
 * ApplySyncSource and the server-check functions show and enable them, and PageValue and
 * ShowPageValue translate between controls and text. Texts reach the configuration's write
 * vocabulary through SetConfigValueText, and the controller through TFront reads and writes. Each
 * exchange sets access level 2 first and gives it up afterwards.
 */
#include "ops/Sync.h"

#include <algorithm>

#include "comm/ResultCodes.h"
#include "library/Algoritms.h"
#include "model/TaskQueue.h"
#include "model/ValueTypes.h"
#include "ops/AccessMode.h"
#include "platform/Text.h"

namespace ctl {

namespace {

// DecideSyncSupport gives a configuration without a task of one of these algorithms no
// synchronisation support.
constexpr uint16_t kSyncAlgorithms[] = {0x5013, 0x1765};
// Values of this type are kept in the configuration with spaces between the numbers and shown on
// the page with dots, so every move between the two swaps the separators.
constexpr uint8_t kIpType = 0xC4;

// Indexed by the sync state, 0 to 6, through SyncStateText; state 0 has no text.
const char* const kStateTexts[] = {"",
                                   "ПРОВЕРКА",
                                   "ОШИБКА СИНХРОНИЗАЦИИ",
                                   "COM-порт занят другим приложением",
                                   "НЕТ СВЯЗИ С ПРИБОРОМ",
                                   "ПРИБОР НЕ ПОДДЕРЖИВАЕТ СИНХРОНИЗАЦИЮ",
                                   "ПРОВЕРКА ПРЕРВАНА ПОЛЬЗОВАТЕЛЕМ"};

// Built-in lists for a reference file without them.
const ListEntry kBuiltInServers[] = {
    {"ntp1.vniiftri.ru", "ntp1.vniiftri.ru (Москва)"},
    {"ntp2.vniiftri.ru", "ntp2.vniiftri.ru (Москва)"},
    {"ntp3.vniiftri.ru", "ntp3.vniiftri.ru (Москва)"},
    {"ntp4.vniiftri.ru", "ntp4.vniiftri.ru (Москва)"},
    {"ntp1.niiftri.irkutsk.ru", "ntp1.niiftri.irkutsk.ru (Иркутск)"},
    {"ntp2.niiftri.irkutsk.ru", "ntp2.niiftri.irkutsk.ru (Иркутск)"},
    {"ntp1.khv.ru", "ntp1.khv.ru (Хабаровск)"},
    {"ntp2.khv.ru", "ntp2.khv.ru (Хабаровск)"},
    {"ntp.nsu.ru", "ntp.nsu.ru (Новосибирск)"},
};
// ZoneList keys these built-in zones "3" to "13", one past... the index plus 3.
const char* const kBuiltInZones[] = {
    "UTC +02:00 (Калининград)", "UTC +03:00 (Москва)",      "UTC +04:00 (Самара)",
    "UTC +05:00 (Екатеринбург)", "UTC +06:00 (Омск)",       "UTC +07:00 (Красноярск)",
    "UTC +08:00 (Иркутск)",     "UTC +09:00 (Якутск)",      "UTC +10:00 (Владивосток)",
    "UTC +11:00 (Магадан)",     "UTC +12:00 (Анадырь)"};

// The source combo's choice is read as an index into these lists: in variant 1 choice 1 is NTP; in
// variant 2 choice 1 is CAN and 2 is NTP.
const char* const kSourcesVariant1[] = {"Синхронизация отключена", "NTP"};
const char* const kSourcesVariant2[] = {"Синхронизация отключена", "CAN", "NTP", "GSM"};

using C = ControlClass;
// The page: the source, then one frame per kind of detail (NTP servers, the CAN-BUS time
// parameters, the common ones) that the source choice shows or hides. Tags of the rows are
// those of the sync sections; the server check boxes are 31 to 33.
constexpr ControlDecl kSyncControls[] = {
    {.cls = C::Label, .id = "LabelSyncSource", .tag = 101, .caption = "Источник синхронизации"},
    {.cls = C::ComboBox, .id = "ComboBoxSyncType", .tag = 1},
    {.cls = C::GroupBox, .id = "PanelSyncNtp", .tag = kTagNested, .caption = "Серверы NTP"},
    {.cls = C::CheckBox, .id = "CheckBoxServer1", .tag = kTagServerCheck1, .caption = "Сервер NTP 1",
     .parent = "PanelSyncNtp"},
    {.cls = C::Label, .id = "LabelServer1", .tag = 102, .caption = "IP-адрес или имя",
     .parent = "PanelSyncNtp"},
    {.cls = C::IpEdit, .id = "IpEditServer1", .tag = 2, .caption = "IP-адрес сервера NTP 1",
     .parent = "PanelSyncNtp"},
    {.cls = C::ComboBox, .id = "ComboBoxServerName1", .tag = 3, .caption = "Имя сервера NTP 1",
     .parent = "PanelSyncNtp", .editable = true},
    {.cls = C::Label, .id = "LabelServerPort1", .tag = 110, .caption = "Порт",
     .parent = "PanelSyncNtp"},
    {.cls = C::Edit, .id = "EditServerPort1", .tag = 10, .caption = "Порт сервера NTP 1",
     .parent = "PanelSyncNtp", .maxLength = 4},
    {.cls = C::CheckBox, .id = "CheckBoxServer2", .tag = kTagServerCheck1 + 1,
     .caption = "Сервер NTP 2", .parent = "PanelSyncNtp"},
    {.cls = C::Label, .id = "LabelServer2", .tag = 106, .caption = "IP-адрес или имя",
     .parent = "PanelSyncNtp"},
    {.cls = C::IpEdit, .id = "IpEditServer2", .tag = 6, .caption = "IP-адрес сервера NTP 2",
     .parent = "PanelSyncNtp"},
    {.cls = C::ComboBox, .id = "ComboBoxServerName2", .tag = 7, .caption = "Имя сервера NTP 2",
     .parent = "PanelSyncNtp", .editable = true},
    {.cls = C::Label, .id = "LabelServerPort2", .tag = 111, .caption = "Порт",
     .parent = "PanelSyncNtp"},
    {.cls = C::Edit, .id = "EditServerPort2", .tag = 11, .caption = "Порт сервера NTP 2",
     .parent = "PanelSyncNtp", .maxLength = 4},
    {.cls = C::CheckBox, .id = "CheckBoxServer3", .tag = kTagServerCheck1 + 2,
     .caption = "Сервер NTP 3", .parent = "PanelSyncNtp"},
    {.cls = C::Label, .id = "LabelServer3", .tag = 108, .caption = "IP-адрес или имя",
     .parent = "PanelSyncNtp"},
    {.cls = C::IpEdit, .id = "IpEditServer3", .tag = 8, .caption = "IP-адрес сервера NTP 3",
     .parent = "PanelSyncNtp"},
    {.cls = C::ComboBox, .id = "ComboBoxServerName3", .tag = 9, .caption = "Имя сервера NTP 3",
     .parent = "PanelSyncNtp", .editable = true},
    {.cls = C::Label, .id = "LabelServerPort3", .tag = 112, .caption = "Порт",
     .parent = "PanelSyncNtp"},
    {.cls = C::Edit, .id = "EditServerPort3", .tag = 12, .caption = "Порт сервера NTP 3",
     .parent = "PanelSyncNtp", .maxLength = 4},
    {.cls = C::GroupBox, .id = "PanelSyncCan", .tag = kTagNested,
     .caption = "Время на шине CAN-BUS"},
    {.cls = C::Label, .id = "LabelCanDate", .tag = 113, .caption = "Параметр даты CAN",
     .parent = "PanelSyncCan"},
    {.cls = C::Edit, .id = "EditCanDate", .tag = 13, .parent = "PanelSyncCan",
     .initialText = "F017", .maxLength = 4},
    {.cls = C::Label, .id = "LabelCanTime", .tag = 114, .caption = "Параметр времени CAN",
     .parent = "PanelSyncCan"},
    {.cls = C::Edit, .id = "EditCanTime", .tag = 14, .parent = "PanelSyncCan",
     .initialText = "F018", .maxLength = 4},
    {.cls = C::GroupBox, .id = "PanelSyncExtra", .tag = kTagNested, .caption = "Общие параметры"},
    {.cls = C::Label, .id = "LabelSyncPeriod", .tag = 104, .caption = "Период синхронизации, мин",
     .parent = "PanelSyncExtra"},
    {.cls = C::Edit, .id = "EditSyncPeriod", .tag = 4, .parent = "PanelSyncExtra",
     .initialText = "1440", .maxLength = 5, .digitsOnly = true},
    {.cls = C::Label, .id = "LabelZone", .tag = 105, .caption = "Часовой пояс",
     .parent = "PanelSyncExtra"},
    {.cls = C::ComboBox, .id = "ComboBoxUTC", .tag = 5, .parent = "PanelSyncExtra"},
};
const FormDecl kSyncForm{"GroupBoxSync", -1, C::GroupBox, "Синхронизация времени",
                         "Синхронизация времени", 0, nullptr, kSyncControls, {}};

bool InvalidIp(const std::string& t) {
  return t.empty() || t == "0.0.0.0" || t == "255.255.255.255";
}

std::string Replace(std::string s, char from, char to) {
  std::replace(s.begin(), s.end(), from, to);
  return s;
}

// Two hex digits per byte with no separator, so {0x0A, 0xFF} gives "0AFF" in IntToHex's letter
// case.
std::string HexBytesText(const std::vector<uint8_t>& d) {
  std::string s;
  for (uint8_t b : d) s += IntToHex(b, 2);
  return s;
}

// These result codes mean the controller answered and declined. CheckSync turns them into "not
// supported" instead of a failure.
bool RefusedByController(int code) {
  return code == rcNoParam || code == rcNak || code == rcUnavailableCommand ||
         code == rcNotSupported;
}

}  // namespace

// Finds the task and entry that reference the parameter number. Returns null when no task refers
// to it, or when the found entry index falls outside the task's entries.
const TAlgParam* ReferencedParam(const Task_CL& config, uint16_t number) {
  int e = 0;
  int t = config.FindReferenceEntry(number, -1, 0, e);
  if (t < 0) return nullptr;
  const TParam* task = config.Task(t);
  if (!task || e < 0 || static_cast<size_t>(e) >= task->entries.size()) return nullptr;
  return task->ParamOf(task->entries[static_cast<size_t>(e)]);
}

const char* SyncStateText(int state) {
  // Any state outside 0..6 gets the empty text.
  return state >= 0 && state <= 6 ? kStateTexts[state] : "";
}

// When several rows share a marker, the first one in table order wins.
const SyncRow* SyncSupport::Row(char marker) const {
  for (const SyncRow& r : rows)
    if (r.marker == marker) return &r;
  return nullptr;
}

// Each key is a parameter number read with a '$' prefix and must fall within 0..0xFFFF; keys
// holding '#' are skipped. The value is split into at most three ';' fields: tag, default text,
// marker. Anything after a third ';' is dropped. Examples: "4;1440" gives tag 4, default "1440"
// and no marker. "1;;n" gives tag 1, no default and marker 'N', the first byte of the upper-cased
// field.
std::vector<SyncRow> LoadSyncTable(const ReferenceFile& ref, const std::string& section) {
  std::vector<SyncRow> rows;
  for (auto& [key, value] : ref.Ini().ReadSectionValues(section)) {
    if (key.find('#') != std::string::npos) continue;
    int32_t p = 0;
    if (!TryStrToInt("$" + Trim(key), p) || p < 0 || p > 0xFFFF) continue;
    SyncRow r;
    r.parameter = static_cast<uint16_t>(p);
    std::vector<std::string> f;
    size_t pos = 0;
    while (f.size() < 3) {
      size_t semi = value.find(';', pos);
      f.push_back(Trim(value.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos)));
      if (semi == std::string::npos) break;
      pos = semi + 1;
    }
    r.tag = f.size() > 0 ? StrToIntDef(f[0], 0) : 0;
    if (f.size() > 1) r.defaultText = f[1];
    if (f.size() > 2 && !f[2].empty()) r.marker = UpperUtf8(f[2])[0];
    rows.push_back(r);
  }
  return rows;
}

// A null configuration skips the algorithm check, so support then depends on the reference file
// alone. The SyncTime_Sup section maps the 4-digit hex type code to a section name. An empty name
// means unsupported. A name other than SyncType1 or SyncType2 gets variant -1, which CheckSync
// refuses. Status texts 0 to 10 are loaded only when the "<name>_SyncStat" section exists.
SyncSupport DecideSyncSupport(const ReferenceFile& ref, const Task_CL* config, uint16_t typeCode) {
  SyncSupport s;
  if (config) {
    bool has = false;
    for (uint16_t a : kSyncAlgorithms) {
      int start = 0;
      if (config->FindTaskByAlgorithm({a}, start) >= 0) {
        has = true;
        break;
      }
    }
    if (!has) return s;
  }
  std::string name = Trim(ref.Ini().ReadString("SyncTime_Sup", IntToHex(typeCode, 4), ""));
  if (name.empty()) return s;
  s.supported = true;
  s.section = name;
  s.variant = name == "SyncType1" ? 1 : name == "SyncType2" ? 2 : -1;
  s.rows = LoadSyncTable(ref, name);
  const std::string stat = name + "_SyncStat";
  if (ref.Ini().SectionExists(stat))
    for (int i = 0; i <= 10; ++i)
      s.statusTexts.push_back(Trim(ref.Ini().ReadString(stat, std::to_string(i), "")));
  return s;
}

// Codes from 1 up to the last loaded index use the reference file's texts. Code 0, negative codes
// and codes past the list get the generic text with the number, such as "... (код ошибки: 12)".
std::string SyncStatusText(const SyncSupport& s, int code) {
  if (code > 0 && code < static_cast<int>(s.statusTexts.size()))
    return s.statusTexts[static_cast<size_t>(code)];
  return "Ошибка синхронизации (код ошибки: " + std::to_string(code) + ")";
}

// Keys that trim to nothing are skipped. The built-in list is used only when the TimeServ section
// yields no entries at all, never merged with it.
std::vector<ListEntry> ServerList(const ReferenceFile& ref) {
  std::vector<ListEntry> out;
  for (auto& [k, v] : ref.Ini().ReadSectionValues("TimeServ"))
    if (!Trim(k).empty()) out.push_back({Trim(k), Trim(v)});
  if (out.empty()) out.assign(std::begin(kBuiltInServers), std::end(kBuiltInServers));
  return out;
}

// The built-in fallback guarantees a non-empty list, which SyncPage::Make relies on when it clamps
// the initial zone to the last index.
std::vector<ListEntry> ZoneList(const ReferenceFile& ref) {
  std::vector<ListEntry> out;
  for (auto& [k, v] : ref.Ini().ReadSectionValues("UTC"))
    if (!Trim(k).empty()) out.push_back({Trim(k), Trim(v)});
  if (out.empty())
    for (int i = 0; i < 11; ++i) out.push_back({std::to_string(i + 3), kBuiltInZones[i]});
  return out;
}

// ---- the page --------------------------------------------------------------------------

const FormDecl& SyncPageForm() { return kSyncForm; }

// Fills every combo box by a substring of its id. "Name" matches the three server-name combos,
// "UTC" the zone combo and "Type" the source combo. Other controls return at once. The source list
// depends on the variant, and its choice starts at 0.
SyncPage SyncPage::Make(const ReferenceFile& ref, int variant) {
  SyncPage p;
  p.root = BuildForm(kSyncForm);
  p.servers = ServerList(ref);
  p.zones = ZoneList(ref);
  ForEachControl(*p.root, [&](Control& c) {
    if (c.cls != ControlClass::ComboBox) return;
    c.items.clear();
    if (c.id.find("Name") != std::string::npos) {
      for (auto& s : p.servers) c.items.push_back(s.caption);
      // The first server is chosen; the second and third lists start with no choice.
      c.choice = c.tag == 3 ? kInitialServer : -1;
    } else if (c.id.find("UTC") != std::string::npos) {
      for (auto& z : p.zones) c.items.push_back(z.caption);
      // Clamped so a short zone list still gets a valid choice; the list is never empty, so the
      // result is at least 0.
      c.choice = std::min<int>(kInitialZone, static_cast<int>(p.zones.size()) - 1);
    } else if (c.id.find("Type") != std::string::npos) {
      if (variant == 1)
        c.items.assign(std::begin(kSourcesVariant1), std::end(kSourcesVariant1));
      else
        c.items.assign(std::begin(kSourcesVariant2), std::end(kSourcesVariant2));
      c.choice = 0;
    }
  });
  return p;
}

namespace {

// The controls of server k (1 to 3): check box, caption, address, name, port caption, port.
struct ServerRow {
  Control* check = nullptr;
  std::vector<Control*> fields;  // caption, address, name
  std::vector<Control*> port;    // port caption and edit
};

// Server 1 uses tags 102, 2 and 3; server 2 uses 106, 6 and 7; server 3 uses 108, 8 and 9. Ports
// are 110/10, 111/11 and 112/12. Controls not found are left out, so fields[1] and fields[2] are
// the address and name only when all three exist.
ServerRow RowOf(SyncPage& page, int k) {
  ServerRow r;
  Control& root = *page.root;
  r.check = FindByTag(root, kTagServerCheck1 + k - 1);
  const int ip = k == 1 ? 2 : k == 2 ? 6 : 8;
  for (int tag : {ip + 100, ip, ip + 1})
    if (Control* c = FindByTag(root, tag)) r.fields.push_back(c);
  for (int tag : {109 + k, 9 + k})
    if (Control* c = FindByTag(root, tag)) r.port.push_back(c);
  return r;
}

bool NamesServer(const Control* ip, const Control* name) {
  const bool address = ip && !Trim(ip->text).empty() && Trim(ip->text) != "0.0.0.0";
  const bool named = name && (name->choice >= 0 || !Trim(name->text).empty());
  return address || named;
}

void SetPanelVisible(SyncPage& page, const char* id, bool on) {
  if (Control* c = FindById(*page.root, id)) c->visible = on;
}

}  // namespace

// The row's fields and port follow its check box. A row without a check box has them disabled.
void ApplyServerCheck(SyncPage& page, int server) {
  ServerRow r = RowOf(page, server);
  const bool on = r.check && r.check->checked;
  for (Control* c : r.fields) c->enabled = on;
  for (Control* c : r.port) c->enabled = on;
}

// Every panel is first hidden, the second and third check boxes re-enabled and all ports hidden.
// Then the variant and source choice decide what returns. Ports come back only in variant 2. The
// final pass makes each row's enabled state follow its check box.
void ApplySyncSource(SyncPage& page, int variant) {
  Control* source = FindByTag(*page.root, 1);
  const int choice = source ? source->choice : 0;
  for (const char* id : {"PanelSyncNtp", "PanelSyncCan", "PanelSyncExtra"})
    SetPanelVisible(page, id, false);
  for (int k = 1; k <= 3; ++k) {
    ServerRow r = RowOf(page, k);
    if (k > 1 && r.check) r.check->enabled = true;
    for (Control* c : r.port) c->visible = false;
  }
  if (variant == 1) {
    const bool ntp = choice == 1;
    SetPanelVisible(page, "PanelSyncNtp", ntp);
    SetPanelVisible(page, "PanelSyncExtra", ntp);
    // Only the first server is offered.
    for (int k = 2; k <= 3; ++k) {
      ServerRow r = RowOf(page, k);
      if (r.check) r.check->checked = r.check->enabled = r.check->visible = false;
      for (Control* c : r.fields) c->visible = c->enabled = false;
    }
  } else {
    SetPanelVisible(page, "PanelSyncCan", choice == 1);
    SetPanelVisible(page, "PanelSyncNtp", choice == 2);
    // Common parameters show for any source other than "disabled", CAN and GSM included.
    SetPanelVisible(page, "PanelSyncExtra", choice >= 1);
    for (int k = 1; k <= 3; ++k) {
      ServerRow r = RowOf(page, k);
      if (r.check) r.check->visible = true;
      for (Control* c : r.fields) c->visible = true;
      for (Control* c : r.port) c->visible = true;
      if (!r.check) continue;
      if (k == 1) {
        r.check->checked = true;
        r.check->enabled = true;
      } else {
        Control* ip = r.fields.size() > 1 ? r.fields[1] : nullptr;
        Control* name = r.fields.size() > 2 ? r.fields[2] : nullptr;
        // Server 1 is always checked; servers 2 and 3 are checked only when they already name a
        // server.
        r.check->checked = NamesServer(ip, name);
      }
    }
  }
  for (int k = 1; k <= 3; ++k) ApplyServerCheck(page, k);
}

// Variant 1 sets only server 1. Each check box is set from whether its row already names a server,
// and the row's fields are enabled to match.
void InitialServerChecks(SyncPage& page, int variant) {
  for (int k = 1; k <= (variant == 1 ? 1 : 3); ++k) {
    ServerRow r = RowOf(page, k);
    if (!r.check) continue;
    Control* ip = r.fields.size() > 1 ? r.fields[1] : nullptr;
    Control* name = r.fields.size() > 2 ? r.fields[2] : nullptr;
    r.check->checked = NamesServer(ip, name);
    ApplyServerCheck(page, k);
  }
}

std::string PageValue(SyncPage& page, const SyncRow& row) {
  Control* c = FindByTag(*page.root, row.tag);
  if (!c) return {};
  switch (c->cls) {
    case ControlClass::Edit:
      return c->text;
    case ControlClass::LabeledEdit:
      return c->enabled ? c->text : "0";
    case ControlClass::IpEdit:
      if (!c->enabled || InvalidIp(Trim(c->text))) return "0.0.0.0";
      return Trim(c->text);
    case ControlClass::ComboBox:
      if (c->id.find("Type") != std::string::npos)
        return std::to_string(c->choice >= 0 ? c->choice : 0);
      if (c->id.find("UTC") != std::string::npos) {
        if (c->choice >= 0 && c->choice < static_cast<int>(page.zones.size()))
          return page.zones[static_cast<size_t>(c->choice)].key;
        return kZoneNoneCode;
      }
      if (c->id.find("Name") != std::string::npos) {
        if (!c->enabled) return {};
        if (c->choice >= 0 && c->choice < static_cast<int>(page.servers.size()))
          return page.servers[static_cast<size_t>(c->choice)].key;
        return c->text;
      }
      return c->text;
    default:
      return c->text;
  }
}

// The inverse of PageValue. A source index outside the items clears the choice. A zone is chosen
// by matching key, and the last match wins. A name keeps the raw value as its text unless it
// matches a server key, in which case it selects that server and shows its caption.
void ShowPageValue(SyncPage& page, const SyncRow& row, const std::string& value) {
  Control* c = FindByTag(*page.root, row.tag);
  if (!c) return;
  if (c->cls != ControlClass::ComboBox) {
    c->text = value;
    return;
  }
  if (c->id.find("Type") != std::string::npos) {
    int i = StrToIntDef(Trim(value), 0);
    c->choice = i >= 0 && i < static_cast<int>(c->items.size()) ? i : -1;
  } else if (c->id.find("UTC") != std::string::npos) {
    c->choice = -1;
    for (size_t i = 0; i < page.zones.size(); ++i)
      if (page.zones[i].key == Trim(value)) c->choice = static_cast<int>(i);
  } else if (c->id.find("Name") != std::string::npos) {
    c->choice = -1;
    c->text = value;
    for (size_t i = 0; i < page.servers.size(); ++i)
      if (page.servers[i].key == Trim(value)) {
        c->choice = static_cast<int>(i);
        c->text = page.servers[i].caption;
      }
  } else {
    c->text = value;
  }
}

// ---- the configuration's values --------------------------------------------------------

std::string ConfigValueText(const GroupVocabulary& vocab, uint16_t parameter) {
  // Empty when the vocabulary has no write entry for the parameter.
  int i = vocab.FindWriteEntry(parameter);
  if (i < 0) return {};
  return vocab.WriteEntryText(vocab.Entries()[static_cast<size_t>(i)]);
}

// Creates the write entry from the referenced parameter's type and count when it is missing.
// Returns false when neither exists or the entry's value range is out of bounds. The text is split
// into one part per element. Elements without a part parse from empty text: for a 3-element entry
// "1 2" leaves the third with "". Each element's valid flag records whether its part parsed, and
// its first 4 bytes are overwritten either way.
bool SetConfigValueText(GroupVocabulary& vocab, const Task_CL& config, uint16_t parameter,
                        const std::string& text) {
  int i = vocab.FindWriteEntry(parameter);
  if (i < 0) {
    const TAlgParam* p = ReferencedParam(config, parameter);
    if (!p) return false;
    i = vocab.AddWriteValue(parameter, p->typeCode, p->count, 0, nullptr);
  }
  WriteEntry& e = vocab.Entries()[static_cast<size_t>(i)];
  auto& values = vocab.Values();
  if (e.first < 0 || e.last < e.first || e.last >= static_cast<int32_t>(values.size()))
    return false;
  const int n = e.last - e.first + 1;
  std::vector<std::string> parts = SplitValueText(text, e.valueType, n);
  for (int k = 0; k < n; ++k) {
    WriteValue& v = values[static_cast<size_t>(e.first + k)];
    ValueBytes b{};
    const std::string part = k < static_cast<int>(parts.size()) ? parts[static_cast<size_t>(k)] : "";
    v.valid = ParseValue(part, e.valueType, b) == kParseOk;
    std::copy_n(b.begin(), 4, v.bytes.begin());
  }
  return true;
}

void StorePageToConfiguration(SyncPage& page, const SyncSupport& s, GroupVocabulary& vocab,
                              const Task_CL& config) {
  for (const SyncRow& r : s.rows) {
    if (!r.IsSetting()) continue;
    std::string v = PageValue(page, r);
    int i = vocab.FindWriteEntry(r.parameter);
    const TAlgParam* p = ReferencedParam(config, r.parameter);
    uint8_t type = i >= 0 ? vocab.Entries()[static_cast<size_t>(i)].valueType : p ? p->typeCode : 0;
    if (type == kIpType) v = Replace(v, '.', ' ');
    SetConfigValueText(vocab, config, r.parameter, v);
  }
}

// The empty-or-zero test runs after the address conversion, so a missing or blank address shows
// the row's default text when the row has one.
void ShowConfigurationOnPage(SyncPage& page, const SyncSupport& s, const GroupVocabulary& vocab,
                             const Task_CL& config) {
  for (const SyncRow& r : s.rows) {
    if (!r.IsSetting()) continue;
    std::string v = ConfigValueText(vocab, r.parameter);
    int i = vocab.FindWriteEntry(r.parameter);
    const TAlgParam* p = ReferencedParam(config, r.parameter);
    uint8_t type = i >= 0 ? vocab.Entries()[static_cast<size_t>(i)].valueType : p ? p->typeCode : 0;
    if (type == kIpType) {
      v = Replace(Trim(v), ' ', '.');
      if (v.empty()) v = "0.0.0.0";
    }
    if ((Trim(v).empty() || v == "0.0.0.0") && !r.defaultText.empty()) v = r.defaultText;
    ShowPageValue(page, r, v);
  }
}

// Rows without a default text keep whatever the page already shows.
void ShowDefaultsOnPage(SyncPage& page, const SyncSupport& s) {
  for (const SyncRow& r : s.rows)
    if (r.IsSetting() && !r.defaultText.empty()) ShowPageValue(page, r, r.defaultText);
}

// ---- the exchange ----------------------------------------------------------------------

std::string ReadParameterText(TFront& front, int n, uint16_t parameter, const Task_CL& config,
                              uint16_t typeCode, bool canLink, bool* ok) {
  // ok stays false until a read succeeds. Every failed read returns empty text.
  if (ok) *ok = false;
  SyncRow r;
  r.parameter = parameter;
  std::string m;
  const TAlgParam* p = ReferencedParam(config, r.parameter);
  uint8_t type = p ? p->typeCode : 0;
  // Type 0x89 arrays are read as one range. The texts are truncated at the first 0 byte and
  // converted from CP1251 to UTF-8.
  if (p && type == 0x89 && p->count > 0) {
    // The chunk count is 1 on canLink, otherwise chosen by the type code's high byte: 40 for 0x07,
    // 32 for 0x0B, else 15.
    int chunk = canLink ? 1 : (typeCode >> 8) == 0x07 ? 40 : (typeCode >> 8) == 0x0B ? 32 : 15;
    int size = std::max<int>(p->size, 1);
    std::vector<uint8_t> d;
    int count = 0;
    if (front.ReadArrayRange(n, r.parameter, 0, p->count, size, chunk, d, count, m) != rcOk)
      return {};
    if (ok) *ok = true;
    std::string raw(d.begin(), d.end());
    size_t z = raw.find('\0');
    if (z != std::string::npos) raw.resize(z);
    return Cp1251ToUtf8(raw);
  }
  std::vector<uint8_t> d;
  if (front.ReadParameter(n, r.parameter, 0, d, m) != rcOk) return {};
  if (ok) *ok = true;
  // A parameter the configuration does not describe is shown as its bytes.
  if (!p) return HexBytesText(d);
  // A plain value is its first element; an array lists every element.
  if (p->count <= 1) {
    std::string out = FormatValue(type, d.data(), d.size());
    if (type == kIpType) out = Replace(Trim(out), ' ', '.');
    return out;
  }
  const int w = std::max<int>(p->size, 1);
  // Elements are joined with one space unless the type has both 0x88 bits set or the text so far
  // already ends in a space.
  const bool joined = (type & 0x88) != 0x88;
  std::string out;
  // The bytes are cut into w-byte elements; a short tail is formatted with the bytes that remain.
  for (size_t off = 0; off < d.size(); off += static_cast<size_t>(w)) {
    std::string part = FormatValue(type, d.data() + off, std::min<size_t>(w, d.size() - off));
    if (joined && !out.empty() && out.back() != ' ') out += ' ';
    out += part;
  }
  if (type == kIpType) out = Replace(Trim(out), ' ', '.');
  return out;
}

// Rows not marked as settings, and rows whose reads all fail, still get an entry with empty text
// and a false read flag. This keeps texts and read parallel to rows. Progress advances once per
// row, counting all rows.
SyncReadBuffer ReadSyncValues(TFront& front, Host& host, int n, const SyncSupport& s,
                              const Task_CL& config, uint16_t typeCode, bool canLink) {
  SyncReadBuffer b;
  if (!s.supported) return b;
  b.rows = s.rows;
  int step = 0;
  for (const SyncRow& r : s.rows) {
    // The check alone reads the request, date and time.
    bool ok = false;
    std::string text;
    // A noisy line may spoil an answer the engine's repeats do not cover (a short one): a
    // row is asked for again twice before it counts as not read.
    for (int attempt = 0; r.IsSetting() && !ok && attempt < 3 && !host.Cancelled(); ++attempt)
      text = ReadParameterText(front, n, r.parameter, config, typeCode, canLink, &ok);
    b.texts.push_back(text);
    b.read.push_back(ok);
    host.Progress(++step, static_cast<int>(s.rows.size()));
  }
  return b;
}

// Every setting row is stored, including those that were not read, whose text is empty. The buffer
// is reset afterwards, so a second call stores nothing.
void StoreReadValues(SyncReadBuffer& buffer, GroupVocabulary& vocab, const Task_CL& config) {
  for (size_t i = 0; i < buffer.rows.size() && i < buffer.texts.size(); ++i) {
    const SyncRow& r = buffer.rows[i];
    if (!r.IsSetting()) continue;
    std::string v = buffer.texts[i];
    const TAlgParam* p = ReferencedParam(config, r.parameter);
    if (p && p->typeCode == kIpType) v = Replace(v, '.', ' ');
    SetConfigValueText(vocab, config, r.parameter, v);
  }
  buffer = SyncReadBuffer();
}

// Setting rows that have a write entry are written element by element. An entry with more than one
// element goes through the indexed write, passing whether the element is the first. The byte count
// is the parameter size capped at 4, or the value type's width, at least 1. A failure sets ok to
// false for good, even when a retry later succeeds. It then asks the user what to do.
SyncWriteOutcome WriteSyncValues(TFront& front, Host& host, int n, const SyncSupport& s,
                                 const GroupVocabulary& vocab, const Task_CL& config) {
  SyncWriteOutcome out;
  bool askNoMore = false;
  int step = 0, steps = static_cast<int>(s.rows.size());
  for (const SyncRow& r : s.rows) {
    host.Progress(++step, steps);
    if (!r.IsSetting()) continue;
    int i = vocab.FindWriteEntry(r.parameter);
    if (i < 0) continue;
    const WriteEntry& e = vocab.Entries()[static_cast<size_t>(i)];
    if (e.first < 0 || e.last < e.first ||
        e.last >= static_cast<int32_t>(vocab.Values().size()))
      continue;
    const bool array = e.elementCount > 1;
    const TAlgParam* p = ReferencedParam(config, r.parameter);
    const int size = p && p->size > 0 ? std::min<int>(p->size, 4) : std::max(TypeWidth(e.valueType), 1);
    for (int32_t k = e.first; k <= e.last; ++k) {
      const WriteValue& v = vocab.Values()[static_cast<size_t>(k)];
      const int index = k - e.first;
      for (;;) {
        std::string m;
        int res;
        if (array) {
          res = front.WriteIndexedParameter(
              n, r.parameter, static_cast<uint16_t>(index),
              std::span<const uint8_t>(v.bytes.data(), static_cast<size_t>(size)), index == 0, m);
        } else {
          res = front.WriteParameter(n, r.parameter,
                                     std::span<const uint8_t>(v.bytes.data(), static_cast<size_t>(size)), m);
        }
        if (res == rcOk) {
          ++out.written;
          break;
        }
        out.ok = false;
        std::string name = p ? p->name : std::string();
        std::string q = "Запись параметра " + IntToHex(r.parameter, 4) + " " + name +
                        (array ? " индекс=" + std::to_string(index) : std::string()) + " " + m;
        out.text = q;
        Answer a = askNoMore ? Answer::YesToAll
                             : host.Ask(q, QuestionKind::Warning,
                                        {Answer::Yes, Answer::Cancel, Answer::Retry, Answer::YesToAll});
        std::string lm;
        // Retry sets access level 2 again and repeats the same element.
        if (a == Answer::Retry) {
          front.SetAccessLevel(n, 2, nullptr, lm);
          continue;
        }
        // Yes skips this element. YesToAll also answers every later failure without asking.
        if (a == Answer::Yes || a == Answer::YesToAll) {
          if (a == Answer::YesToAll) askNoMore = true;
          front.SetAccessLevel(n, 2, nullptr, lm);
          break;
        }
        // Cancel, or any other answer, returns at once with the count written so far.
        out.cancelled = true;
        return out;
      }
    }
  }
  return out;
}

// Sets access level 2, using the password when one is given. The password text is overwritten with
// zeros right after the request. Reading stores the read values and then shows the configuration
// on the page. Writing first stores the page into the configuration, so the controller gets what
// the page shows. The status label is cleared and access dropped only after a successful access
// request.
SyncPageOutcome ReadOrWriteSyncSettings(TFront& front, Host& host, int n, bool read,
                                        SyncPage& page, const SyncSupport& s,
                                        GroupVocabulary& vocab, const Task_CL& config,
                                        uint16_t typeCode, bool canLink,
                                        const PasswordSource& password, std::string& statusLabel) {
  SyncPageOutcome out;
  std::string pw = password ? AccessPasswordText(password()) : std::string();
  const bool given = !pw.empty();
  std::string m;
  int r = front.SetAccessLevel(n, 2, given ? &pw : nullptr, m);
  std::fill(pw.begin(), pw.end(), '\0');
  if (r != rcOk) {
    out.text = Trim(m);
    // Codes above 1 get a dialog whose wording depends on whether a password was given. No-answer
    // and no-link only set the status label.
    if (r > 1) {
      out.text = given ? Trim(m) + " " + kPurposeWrite + kMsgCannotDo + "\r" + kMsgEnterPassword +
                             kMsgValidWord + kMsgAccessPasswordWord
                       : m + kMsgLockedFor + kPurposeWrite + "\r" + kMsgEnterPassword +
                             kMsgAccessPasswordWord;
      host.Ask(out.text, QuestionKind::Error, {Answer::Ok});
    } else if (r == rcNoAnswer || r == rcNoLink) {
      statusLabel = kMsgConnectionError;
    }
    return out;
  }
  if (read) {
    statusLabel = kMsgSyncReading;
    SyncReadBuffer b = ReadSyncValues(front, host, n, s, config, typeCode, canLink);
    StoreReadValues(b, vocab, config);
    ShowConfigurationOnPage(page, s, vocab, config);
    out.ok = true;
  } else {
    statusLabel = kMsgSyncWriting;
    StorePageToConfiguration(page, s, vocab, config);
    SyncWriteOutcome w = WriteSyncValues(front, host, n, s, vocab, config);
    out.ok = w.ok;
    out.text = w.text;
  }
  statusLabel.clear();
  DropAccess(front, n);
  return out;
}

// Needs a link engine, the rows marked N, D and T, and variant 1 or 2. After access it writes the
// request value, polls every 100 ms until the result is complete, cancelled, timed out, or clearly
// missing, and finally sets access level 1 again.
SyncCheckOutcome CheckSync(TFront& front, Host& host, Clock& clock, int n, const SyncSupport& s,
                           const PasswordSource& password) {
  SyncCheckOutcome out;
  if (!front.Engine()) {
    out.state = kSyncLinkUnusable;
    out.text = kNoLinkText;
    return out;
  }
  out.state = kSyncNoController;
  const SyncRow* req = s.Row('N');
  const SyncRow* date = s.Row('D');
  const SyncRow* time = s.Row('T');
  if (!s.supported || !req || !date || !time || (s.variant != 1 && s.variant != 2)) {
    out.state = kSyncNotSupported;
    out.text = SyncStateText(out.state);
    return out;
  }
  // 3. Access.
  std::string m;
  // The password is zeroed right after the access request, on success and failure alike.
  std::string pw = password ? AccessPasswordText(password()) : std::string();
  const bool given = !pw.empty();
  int r = front.SetAccessLevel(n, 2, given ? &pw : nullptr, m);
  pw.assign(pw.size(), '\0');
  if (r != rcOk) {
    out.text = m;
    if (r > 1) {
      std::string text =
          given ? Trim(m) + " " + kPurposeWrite + kMsgCannotDo + "\r" + kMsgEnterPassword +
                      kMsgValidWord + kMsgAccessPasswordWord
                : m + kMsgLockedFor + kPurposeWrite + "\r" + kMsgEnterPassword +
                      kMsgAccessPasswordWord;
      out.text = text;
      host.Ask(text, QuestionKind::Error, {Answer::Ok});
    }
    return out;
  }
  // 4. The request.
  const uint8_t value = s.variant == 1 ? 1 : 0;
  const int limitSec = s.variant == 1 ? 60 : 80;
  int w = front.WriteParameter(n, req->parameter, std::span<const uint8_t>(&value, 1), m);
  if (w != rcOk) {
    // Nothing to watch: a refusal means the firmware has no synchronisation.
    out.state = RefusedByController(w) ? kSyncNotSupported : kSyncFailed;
    out.text = Trim(m);
    std::string lm;
    front.SetAccessLevel(n, 1, nullptr, lm);
    return out;
  }
  // The bar runs to limit + 2 seconds, so it never shows full before the limit ends the wait.
  host.Progress(0, limitSec + 2);
  const int64_t start = clock.NowMs();
  bool complete = false, aborted = false;
  bool dateRefusedAsMissing = false;
  while (true) {
    const int64_t elapsed = clock.NowMs() - start;
    if (elapsed >= static_cast<int64_t>(limitSec) * 1000) break;
    if (host.Cancelled()) {
      aborted = true;
      break;
    }
    // Nothing is read during the first 3 s after the request; until then the loop only updates
    // progress and sleeps.
    if (elapsed >= 3000) {
      std::vector<uint8_t> d;
      std::string rm;
      int rd = front.ReadParameter(n, date->parameter, 4, d, rm);
      out.date = rd == rcOk ? FormatValue(6, d.data(), d.size()) : std::string();
      dateRefusedAsMissing = rd == rcNoParam;
      int rt = front.ReadParameter(n, time->parameter, 4, d, rm);
      out.time = rt == rcOk ? FormatValue(5, d.data(), d.size()) : std::string();
      if (s.variant == 2) {
        if (front.ReadParameter(n, req->parameter, 1, d, rm) == rcOk && !d.empty())
          out.status = d[0];
        // Variant 2 also needs a positive status from the request parameter; variant 1 is done
        // once both date and time read back.
        complete = out.status > 0 && !out.date.empty() && !out.time.empty();
      } else {
        complete = !out.date.empty() && !out.time.empty();
      }
      if (complete) break;
      // Both the date and the time refused as missing mean the controller has no such rows, so
      // waiting longer cannot help.
      if (dateRefusedAsMissing && rt == rcNoParam) break;  // no clock rows at all
    }
    host.Progress(static_cast<int>((clock.NowMs() - start) / 1000), limitSec + 2);
    clock.SleepMs(100);
    host.Pump();
  }
  // Cancellation outranks completion. A date refused as missing on the last poll, without
  // completion, reports "not supported" instead of "failed".
  if (aborted)
    out.state = kSyncAborted;
  else if (complete)
    out.state = kSyncDone;
  else if (dateRefusedAsMissing)
    out.state = kSyncNotSupported;
  else
    out.state = kSyncFailed;
  // A completed variant-2 check shows the status text for the controller's code. A completed
  // variant-1 check leaves the text empty, and every other state shows its state text.
  if (s.variant == 2 && out.status >= 0 && out.state == kSyncDone)
    out.text = SyncStatusText(s, out.status);
  else if (out.state != kSyncDone)
    out.text = SyncStateText(out.state);
  host.Progress(0, 0);
  std::string lm;
  front.SetAccessLevel(n, 1, nullptr, lm);
  return out;
}

}  // namespace ctl
