/*
 * Builds the modem page's labels from a fixed declaration, shows those named by the type's
 * reference-file rows and fills them from a controller. LoadModemTable reads the rows, the
 * status-bit texts and the CSD/UDP flag; PrepareModemPage stores that table in the page and resets
 * its labels. ReadModemInfo then reads each row's parameter and writes the text into the label
 * with the row's tag, decoding rows marked 'N' bit by bit through ModemStatusText.
 */
#include "ops/ModemInfo.h"

#include <cctype>

#include "comm/ResultCodes.h"
#include "ops/Sync.h"
#include "platform/Text.h"

namespace ctl {

namespace {

using C = ControlClass;
// Value labels 1..8 and their captions 101..108.
constexpr ControlDecl kModemControls[] = {
    {.cls = C::Label, .id = "LabelModemCaption1", .tag = 101, .caption = "IP-адрес"},
    {.cls = C::Label, .id = "LabelModemValue1", .tag = 1, .caption = "-"},
    {.cls = C::Label, .id = "LabelModemCaption2", .tag = 102, .caption = "Уровень сигнала"},
    {.cls = C::Label, .id = "LabelModemValue2", .tag = 2, .caption = "-"},
    {.cls = C::Label, .id = "LabelModemCaption3", .tag = 103, .caption = "Количество рестартов"},
    {.cls = C::Label, .id = "LabelModemValue3", .tag = 3, .caption = "-"},
    {.cls = C::Label, .id = "LabelModemCaption4", .tag = 104, .caption = "Модель"},
    {.cls = C::Label, .id = "LabelModemValue4", .tag = 4, .caption = "-"},
    {.cls = C::Label, .id = "LabelModemCaption5", .tag = 105, .caption = "Версия"},
    {.cls = C::Label, .id = "LabelModemValue5", .tag = 5, .caption = "-"},
    {.cls = C::Label, .id = "LabelModemCaption6", .tag = 106, .caption = "IMEI"},
    {.cls = C::Label, .id = "LabelModemValue6", .tag = 6, .caption = "-"},
    {.cls = C::Label, .id = "LabelModemCaption7", .tag = 107, .caption = "Состояние"},
    {.cls = C::Label, .id = "LabelModemValue7", .tag = 7, .caption = "-"},
    {.cls = C::Label, .id = "LabelModemCaption8", .tag = 108, .caption = "Оператор"},
    {.cls = C::Label, .id = "LabelModemValue8", .tag = 8, .caption = "-"},
    {.cls = C::Label, .id = "LabelModemMessage", .tag = -1},
};
const FormDecl kModemForm{"PanelModem", -1, C::Panel, "", "Модем", 0, nullptr, kModemControls, {}};

}  // namespace

const FormDecl& ModemPageForm() { return kModemForm; }

Control* ModemPage::Message() { return root ? FindById(*root, "LabelModemMessage") : nullptr; }

ModemTable LoadModemTable(const ReferenceFile& ref, uint16_t typeCode) {
  ModemTable t;
  const std::string code = IntToHex(typeCode, 4);
  const std::string section = ref.TypeSection(code, "Modem");
  // The rows are written as the sync rows are: parameter = tag;default;marker.
  for (const SyncRow& row : LoadSyncTable(ref, section))
    t.rows.push_back({row.parameter, row.tag, row.marker});
  const std::string stat = ref.TypeSection(code, "ModemStat");
  // Status texts are loaded only when the section exists, always as 32 entries, empty where a key
  // is missing.
  if (ref.Ini().SectionExists(stat))
    for (int i = 0; i < 32; ++i)
      t.statusTexts.push_back(Trim(ref.Ini().ReadString(stat, std::to_string(i), "")));
  t.csdUdpNotSupported = ref.CsdUdpNotSupported(typeCode);
  return t;
}

std::string ModemStatusText(const std::string& hexValue, const std::vector<std::string>& texts) {
  std::string t = UpperUtf8(Trim(hexValue));
  // Only exactly eight hex digits are accepted; the digit check runs before stoul so that it
  // cannot throw or stop at a stray character.
  if (t.size() != 8) return {};
  for (char c : t)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  const uint32_t v = static_cast<uint32_t>(std::stoul(t, nullptr, 16));
  std::string out = "(" + t + ")";
  // Each set bit adds a line, bit 0 first: "00000005" gives "(00000005)", then the texts of bits 0
  // and 2; a bit without a text adds an empty line.
  for (int i = 0; i < 32; ++i)
    if (v & (1u << i)) {
      out += "\n";
      if (i < static_cast<int>(texts.size())) out += texts[static_cast<size_t>(i)];
    }
  return out;
}

void PrepareModemPage(ModemPage& page, const ReferenceFile& ref, uint16_t typeCode) {
  if (!page.root) page.root = BuildForm(kModemForm);
  // All value and caption labels are hidden first so rows of a previously prepared type do not
  // stay visible; the message label has tag -1 and is left alone.
  ForEachControl(*page.root, [](Control& c) {
    if (c.cls == ControlClass::Label && c.tag > 0) c.visible = false;
  });
  page.table = LoadModemTable(ref, typeCode);
  for (const ModemRow& r : page.table.rows) {
    if (Control* v = FindByTag(*page.root, r.tag)) {
      v->visible = true;
      v->caption = "-";
    }
    if (Control* c = FindByTag(*page.root, r.tag + 100)) c->visible = true;
  }
}

ModemInfoOutcome ReadModemInfo(TFront& front, Host& host, int n, ModemPage& page,
                               const Task_CL& config, uint16_t typeCode, bool canLink) {
  ModemInfoOutcome out;
  Control* msg = page.Message();
  if (msg) {
    msg->caption = kMsgLoading;
    msg->red = false;
  }
  // Without an engine no reading is attempted and the state is 3.
  if (!front.Engine()) {
    out.state = 3;
    out.message = kMsgConnectionError;
  } else {
    std::string m;
    int r = front.SetAccessLevel(n, 2, nullptr, m);
    (void)r;  // without level 2 the open rows are still read
    int step = 0;
    const int steps = static_cast<int>(page.table.rows.size());
    int answered = 0;
    for (const ModemRow& row : page.table.rows) {
      ModemValue v;
      v.parameter = row.parameter;
      v.status = row.marker == 'N';
      if (Control* c = page.root ? FindByTag(*page.root, row.tag + 100) : nullptr)
        v.caption = c->caption;
      bool ok = false;
      std::string text = ReadParameterText(front, n, row.parameter, config, typeCode, canLink, &ok);
      v.read = ok;
      answered += ok;
      v.text = ok ? text : kMsgNotRead;
      // Only a read 'N' row is decoded; when its text is not eight hex digits it stays as read.
      if (ok && v.status) {
        std::string s = ModemStatusText(Trim(text), page.table.statusTexts);
        if (!s.empty()) v.text = s;
      }
      if (Control* c = page.root ? FindByTag(*page.root, row.tag) : nullptr) c->caption = v.text;
      out.values.push_back(v);
      host.Progress(++step, steps);
      // Cancelling stops after the current row; rows not reached get no value.
      if (host.Cancelled()) break;
    }
    front.SetAccessLevel(n, 1, nullptr, m);
    // A controller that answered nothing at all is not there.
    out.state = answered > 0 || steps == 0 ? 0 : 4;
    // The message is the text of the closing access-level call when it gave one.
    if (out.state != 0) out.message = m.empty() ? kMsgConnectionError : Trim(m);
  }
  host.Progress(0, 0);
  // The message label gets the outcome's message, empty on success, and turns red only on failure.
  if (msg) {
    msg->caption = out.message;
    msg->red = out.state != 0;
  }
  return out;
}

}  // namespace ctl
