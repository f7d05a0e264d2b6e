/*
 * Converts a task-queue file layout (a 128-byte header, then task records each followed by
 * parameter records, where a text value spills into continuation records) to and from a sectioned
 * text document, and back. TaskDocument prints a layout and omits every field that equals the
 * default TaskFromDocument fills in, so printing and then parsing gives the same bytes. PrintTask,
 * ParseTask and CompileTask chain these two with the libtext render and parse and with
 * SerializeTaskFile. SplitForPrint parses raw file bytes and asks the module's algorithm
 * descriptions how long each text value is.
 */
#include "model/TaskText.h"

#include <algorithm>
#include <cstring>

#include "library/LibraryFiles.h"
#include "library/Modul.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl::tsktext {

using namespace tsk;
using libtext::AddField;
using libtext::Dec;
using libtext::Document;
using libtext::Hex;
using libtext::HexBytes;
using libtext::Section;
using libtext::SectionReader;

namespace {

// Short text of the header: a length byte, 8 characters and one byte more.
constexpr size_t kHdrShortField = 10;

// User tasks (flag bit 0) default to their index k, and the others count down from 0xFFFE: for k =
// 2, a user task gets 2 and a template task gets 0xFFFC.
uint16_t DefaultTaskNumber(uint8_t flags, size_t k) {
  return static_cast<uint16_t>((flags & 1) ? k : 0xFFFE - k);
}

// The text bytes of a text value as printed: trailing zero bytes dropped.
std::string PrintedText(const ParamRecords& p) {
  std::string s = TextValueBytes(p);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// One record carries four text bytes, rounded up, with at least one record: 9 bytes need 3 records
// and 0 bytes need 1.
size_t DefaultRecords(size_t textBytes) {
  return textBytes == 0 ? 1 : (textBytes + 3) / 4;
}

}  // namespace

Document TaskDocument(const TaskFileLayout& L) {
  Document doc;
  Section q;
  q.name = "queue";
  // Without a header only "header = no" is written, and the parser then fills no header bytes.
  if (!L.hasHeader) {
    q.Add("header", "no");
  } else {
    const uint8_t* h = L.header.data();
    AddField(q, "name", h + kHdrName, kHdrNameSize);
    AddField(q, "short_text", h + kHdrShort, kHdrShortField);
    q.Add("module", Hex(LeU16(h + kHdrModule), 4));
    q.Add("marker", Dec(LeU16(h + kHdrMarker)));
    // Zero header words are omitted, because the parser writes only the keys it finds into a
    // header that starts out reset.
    if (LeU16(h + kHdrWord60)) q.Add("word60", Hex(LeU16(h + kHdrWord60), 4));
    if (LeU16(h + kHdrWord62)) q.Add("word62", Dec(LeU16(h + kHdrWord62)));
    if (LeU16(h + 66)) q.Add("word66", Hex(LeU16(h + 66), 4));
    for (int i = 0; i < kAreaWords; ++i)
      if (uint32_t v = LeU32(h + kHdrAreas + 4 * i)) q.Add("area" + std::to_string(i), Hex(v, 8));
    if (LeU16(h + 126)) q.Add("word126", Hex(LeU16(h + 126), 4));
    // The count is printed only when it differs from the number of task records, which is the
    // parser's default.
    if (LeU16(h + kHdrTaskCount) != L.tasks.size())
      q.Add("task_count", Dec(LeU16(h + kHdrTaskCount)));
  }
  if (!L.trailing.empty())
    q.Add("trailing",
          HexBytes(reinterpret_cast<const uint8_t*>(L.trailing.data()), L.trailing.size()));
  doc.sections.push_back(std::move(q));

  for (size_t k = 0; k < L.tasks.size(); ++k) {
    const TaskRecords& tr = L.tasks[k];
    const uint8_t* r = tr.rec.data();
    Section t;
    t.name = "task";
    AddField(t, "name", r + kTskName, kTskNameSize);
    AddField(t, "short_name", r + kTskShort, kTskShortSize);
    t.Add("algorithm", Hex(LeU16(r + kTskAlgorithm), 4));
    const uint8_t flags = r[kTskFlags];
    t.Add("user", flags & 1 ? "yes" : "no");
    t.Add("group", Dec((flags >> 1) & 7));
    // Bits 0-3 are printed through the user and group keys, so only the high nibble is printed
    // here.
    if (flags & 0xF0) t.Add("flags.other", Hex(flags & 0xF0, 2));
    const uint16_t number = LeU16(r + kTskNumber);
    // The number is printed only when it differs from DefaultTaskNumber for this position, so
    // moving a task in the text changes its default.
    if (number != DefaultTaskNumber(flags, k)) t.Add("number", Hex(number, 4));
    if (LeU16(r + kTskWord64) != 0xFFFF) t.Add("word64", Hex(LeU16(r + kTskWord64), 4));
    if (r[kTskReserved67]) t.Add("byte67", Hex(r[kTskReserved67], 2));
    if (LeU16(r + kTskWord68) != 0xFFFF) t.Add("word68", Hex(LeU16(r + kTskWord68), 4));
    if (LeU16(r + 70)) t.Add("word70", Hex(LeU16(r + 70), 4));
    if (LeU32(r + kTskWord72)) t.Add("dword72", Hex(LeU32(r + kTskWord72), 8));
    // word76 defaults to the task's own number, both here and in the parser.
    if (LeU16(r + kTskWord76) != number) t.Add("word76", Hex(LeU16(r + kTskWord76), 4));
    if (LeU16(r + kTskParamCount) != tr.params.size())
      t.Add("param_count", Dec(LeU16(r + kTskParamCount)));
    doc.sections.push_back(std::move(t));

    for (const ParamRecords& pr : tr.params) {
      const uint8_t* p = pr.rec.data();
      Section s;
      s.name = "param";
      {
        const uint16_t in = LeU16(p + kPrmInternal);
        // Internal numbers below 0x100 print in decimal and larger ones in hex; the parser accepts
        // either form through Num.
        s.Add("internal", in >= 0x100 ? Hex(in, 4) : Dec(in));
      }
      AddField(s, "name", p + kPrmName, kPrmNameSize);
      AddField(s, "short_name", p + kPrmShort, kPrmShortSize);
      s.Add("type_word", Hex(LeU16(p + kPrmTypeWord), 4));
      if (pr.isText) {
        std::string text = PrintedText(pr);
        s.AddText("text", Cp1251ToUtf8(text));
        // The records key is printed only when the record count differs from what the trimmed text
        // needs: 5 text bytes need 2 records, so a main record plus 2 continuations prints records
        // = 3.
        if (DefaultRecords(text.size()) != 1 + pr.cont.size())
          s.Add("records", Dec(1 + pr.cont.size()));
      } else {
        s.Add("value0", Hex(LeU16(p + kPrmValue0), 4));
        s.Add("value1", Hex(LeU16(p + kPrmValue1), 4));
      }
      if (LeU16(p + kPrmTaskNumber) != number)
        s.Add("task_number", Hex(LeU16(p + kPrmTaskNumber), 4));
      if (LeU32(p + kPrmPosition)) s.Add("position", Dec(LeU32(p + kPrmPosition)));
      if (LeU32(p + kPrmGroup)) s.Add("group", Dec(LeU32(p + kPrmGroup)));
      if (LeU16(p + 70)) s.Add("word70", Hex(LeU16(p + 70), 4));
      if (p[kPrmOne] != 1) s.Add("byte80", Hex(p[kPrmOne], 2));
      if (p[81] || p[82] || p[83]) s.Add("bytes81", HexBytes(p + 81, 3));
      // Each continuation record is compared with the main record after its four value bytes are
      // swapped in. A match means the parser can rebuild it, so only continuations that differ
      // anywhere else are printed whole as raw bytes.
      for (size_t i = 0; i < pr.cont.size(); ++i) {
        ParamBytes plain = pr.rec;
        std::memcpy(&plain[kPrmValue0], &pr.cont[i][kPrmValue0], 4);
        if (plain != pr.cont[i])
          s.Add("cont." + std::to_string(i + 1) + ".raw",
                HexBytes(pr.cont[i].data(), kParamRecordSize));
      }
      doc.sections.push_back(std::move(s));
    }
  }
  return doc;
}

// The return value is true only when this call added no error; entries already in errors are not
// counted.
bool TaskFromDocument(const Document& doc, TaskFileLayout& L, std::vector<std::string>& errors) {
  const size_t before = errors.size();
  // The layout is cleared first, so every field the text leaves out stays at zero unless a default
  // is set below.
  L = {};
  L.complete = true;
  if (doc.sections.empty() || doc.sections[0].name != "queue") {
    errors.push_back("файл должен начинаться с раздела [queue]");
    return false;
  }
  bool taskCountGiven = false;
  uint16_t taskCount = 0;
  {
    SectionReader r(doc.sections[0], errors);
    bool header = true;
    r.Bool("header", header);
    L.hasHeader = header;
    if (header) {
      uint8_t* h = L.header.data();
      r.Field("name", h + kHdrName, kHdrNameSize);
      r.Field("short_text", h + kHdrShort, kHdrShortField);
      r.Word16("module", h + kHdrModule);
      r.Word16("marker", h + kHdrMarker);
      r.Word16("word60", h + kHdrWord60);
      r.Word16("word62", h + kHdrWord62);
      r.Word16("word66", h + 66);
      for (int i = 0; i < kAreaWords; ++i) {
        r.Word32("area" + std::to_string(i), h + kHdrAreas + 4 * i);
      }
      r.Word16("word126", h + 126);
      taskCountGiven = r.Num("task_count", 0xFFFF, taskCount);
    }
    r.Bytes("trailing", L.trailing);
    r.Finish();
  }

  TaskRecords* task = nullptr;
  bool paramCountGiven = false;
  uint16_t paramCount = 0;
  // Closes the previous task by storing its parameter count: the given param_count, or else the
  // number of param sections read. It runs before each new task and once after the loop.
  auto closeTask = [&]() {
    if (task && !paramCountGiven)
      PutLeU16(&task->rec[kTskParamCount], static_cast<uint16_t>(task->params.size()));
    if (task && paramCountGiven) PutLeU16(&task->rec[kTskParamCount], paramCount);
  };
  for (size_t i = 1; i < doc.sections.size(); ++i) {
    const Section& s = doc.sections[i];
    SectionReader r(s, errors);
    if (s.name == "task") {
      closeTask();
      // The task count must fit the header's 16-bit field.
      if (L.tasks.size() >= 0xFFFF) {
        r.Error(s.line, "слишком много задач");
        break;
      }
      L.tasks.emplace_back();
      task = &L.tasks.back();
      const size_t k = L.tasks.size() - 1;
      uint8_t* t = task->rec.data();
      r.Field("name", t + kTskName, kTskNameSize);
      r.Field("short_name", t + kTskShort, kTskShortSize);
      uint16_t v16 = 0;
      if (!r.Num("algorithm", 0xFFFF, v16) && !r.Get("algorithm"))
        r.Error(s.line, "нет ключа algorithm");
      PutLeU16(t + kTskAlgorithm, v16);
      bool user = false;
      r.Bool("user", user);
      uint8_t group = 0, other = 0;
      r.Num("group", 7, group);
      r.Num("flags.other", 0xFF, other);
      if (other & 0x0F) r.Error(s.line, "flags.other: биты 0-3 задаются ключами user и group");
      // The flags byte is built from its keys: user yes, group 3 and flags.other 0x20 give 0x20 |
      // 6 | 1 = 0x27.
      const uint8_t flags = static_cast<uint8_t>((other & 0xF0) | (group << 1) | (user ? 1 : 0));
      t[kTskFlags] = flags;
      // The default number depends on k and on the user bit just set, mirroring the printer's
      // omission rule.
      uint16_t number = DefaultTaskNumber(flags, k);
      r.Num("number", 0xFFFF, number);
      PutLeU16(t + kTskNumber, number);
      v16 = 0xFFFF;
      r.Num("word64", 0xFFFF, v16);
      PutLeU16(t + kTskWord64, v16);
      r.Num("byte67", 0xFF, t[kTskReserved67]);
      v16 = 0xFFFF;
      r.Num("word68", 0xFFFF, v16);
      PutLeU16(t + kTskWord68, v16);
      r.Word16("word70", t + 70);
      r.Word32("dword72", t + kTskWord72);
      // word76 defaults to the number just resolved, which may have come from a number key.
      v16 = number;
      r.Num("word76", 0xFFFF, v16);
      PutLeU16(t + kTskWord76, v16);
      paramCountGiven = r.Num("param_count", 0xFFFF, paramCount);
      r.Finish();
    } else if (s.name == "param") {
      if (!task) {
        r.Error(s.line, "раздел [param] до первого раздела [task]");
        continue;
      }
      ParamRecords pr;
      uint8_t* p = pr.rec.data();
      // A parameter's task_number defaults to the number of the task it follows.
      const uint16_t number = LeU16(&task->rec[kTskNumber]);
      uint16_t v16 = 0;
      if (!r.Num("internal", 0xFFFF, v16) && !r.Get("internal"))
        r.Error(s.line, "нет ключа internal");
      PutLeU16(p + kPrmInternal, v16);
      r.Field("name", p + kPrmName, kPrmNameSize);
      r.Field("short_name", p + kPrmShort, kPrmShortSize);
      r.Word16("type_word", p + kPrmTypeWord);
      v16 = number;
      r.Num("task_number", 0xFFFF, v16);
      PutLeU16(p + kPrmTaskNumber, v16);
      r.Word32("position", p + kPrmPosition);
      r.Word32("group", p + kPrmGroup);
      r.Word16("word70", p + 70);
      // byte80 defaults to 1, the value the printer omits.
      p[kPrmOne] = 1;
      r.Num("byte80", 0xFF, p[kPrmOne]);
      std::string b81;
      if (r.Bytes("bytes81", b81)) {
        if (b81.size() != 3)
          r.Error(s.line, "bytes81: нужно ровно 3 байта");
        else
          std::memcpy(p + 81, b81.data(), 3);
      }
      std::string text;
      if (r.Text("text", text)) {
        pr.isText = true;
        std::string cp = Utf8ToCp1251(text);
        // The text must survive the trip to Windows-1251 and back unchanged, otherwise it holds
        // characters the file cannot store.
        if (Cp1251ToUtf8(cp) != text) r.Error(s.line, "text: знаки вне кодировки Windows-1251");
        uint16_t length = 0;
        // A given length cuts or pads the text to exactly that many bytes, padding with spaces; a
        // longer text is reported and then cut.
        if (r.Num("length", 0xFFFF, length)) {
          if (cp.size() > length) r.Error(s.line, "text длиннее, чем length");
          cp.resize(length, ' ');
        }
        size_t records = DefaultRecords(cp.size());
        uint16_t given = 0;
        if (r.Num("records", 0xFFFF, given)) {
          // The records key may ask for more records than the text needs, but not fewer: 9 bytes
          // need at least 3.
          if (given == 0 || given * 4u < cp.size())
            r.Error(s.line, "records: мало записей для текста");
          else
            records = given;
        }
        // The text is padded with zero bytes to a whole number of records. The first four bytes go
        // into the main record, and each continuation starts as a copy of the finished main record
        // with its own four bytes swapped in.
        cp.resize(records * 4, '\0');
        std::memcpy(p + kPrmValue0, cp.data(), 4);
        pr.cont.resize(records - 1);
        for (size_t c = 1; c < records; ++c) {
          pr.cont[c - 1] = pr.rec;
          std::memcpy(&pr.cont[c - 1][kPrmValue0], cp.data() + 4 * c, 4);
        }
        // Raw continuation keys are applied after the copies are built, so they replace those
        // copies entirely.
        for (size_t c = 1; c < records; ++c) {
          std::string raw;
          if (r.Bytes("cont." + std::to_string(c) + ".raw", raw)) {
            if (raw.size() != kParamRecordSize)
              r.Error(s.line, "cont.N.raw: нужно ровно 84 байта");
            else
              std::memcpy(pr.cont[c - 1].data(), raw.data(), kParamRecordSize);
          }
        }
        if (r.Get("value0") || r.Get("value1"))
          r.Error(s.line, "value0/value1 не сочетаются с text");
      } else {
        r.Word16("value0", p + kPrmValue0);
        r.Word16("value1", p + kPrmValue1);
      }
      r.Finish();
      task->params.push_back(std::move(pr));
    } else {
      errors.push_back("строка " + std::to_string(s.line) + ": неизвестный раздел [" + s.name +
                       "]");
    }
  }
  closeTask();
  // The header's task count is written after all tasks are read, so its default is the final
  // number of tasks.
  if (L.hasHeader)
    PutLeU16(&L.header[kHdrTaskCount],
           taskCountGiven ? taskCount : static_cast<uint16_t>(L.tasks.size()));
  return errors.size() == before;
}

std::string PrintTask(const TaskFileLayout& layout) {
  return libtext::Render(TaskDocument(layout));
}

bool ParseTask(std::string_view text, TaskFileLayout& layout, std::vector<std::string>& errors) {
  Document doc;
  if (!libtext::ParseDocument(text, doc, errors)) return false;
  return TaskFromDocument(doc, layout, errors);
}

bool CompileTask(std::string_view text, std::string& bytes, std::vector<std::string>& errors) {
  TaskFileLayout layout;
  if (!ParseTask(text, layout, errors)) return false;
  bytes = SerializeTaskFile(layout);
  return true;
}

TaskFileLayout SplitForPrint(const std::string& bytes, const std::string& path,
                             std::vector<std::string>& findings) {
  // The module is used only to tell the text length of parameters; it is loaded when the header
  // names a module number.
  TModul module(&SharedAlgorithms());
  bool haveModule = false;
  if (bytes.size() >= kHeaderSize) {
    const uint16_t number = LeU16(reinterpret_cast<const uint8_t*>(bytes.data()) + kHdrModule);
    LibraryFiles& lib = SharedLibrary();
    // When no library is known yet, it is looked for starting from the file's path.
    if (!lib.Valid() && !path.empty()) lib.LocateFrom(path);
    if (lib.Valid()) {
      // All library files are loaded when the cache holds fewer files than the library has.
      if (lib.CachedCount() != lib.FileCount()) lib.LoadAll();
      haveModule = module.Load(number, "MOD", path);
      if (!haveModule)
        for (auto& m : module.Messages()) findings.push_back(m);
    } else {
      findings.push_back("библиотека не найдена: тексты параметров показаны как значения");
    }
  }
  TextLengthFn fn;
  // When there are no module entries, the length callback is left empty.
  if (haveModule || module.Entries().size()) {
    fn = [&module](const TaskBytes& t, const ParamBytes& p) -> int {
      const TAlgoritms* a = module.Algorithm(LeU16(&t[kTskAlgorithm]));
      if (!a) return 0;
      const TAlgParam* d = a->Param(a->FindParam(LeU16(&p[kPrmInternal])));
      // The text length is the description's count, and only for a text parameter that is not a
      // reference. An unknown algorithm or internal number gives 0.
      return d && !d->reference && d->text ? d->count : 0;
    };
  }
  TaskFileLayout layout = ParseTaskFile(bytes, fn);
  // An incomplete layout still returns what was read, with the finding added.
  if (!layout.complete) findings.push_back("файл обрывается внутри записи");
  return layout;
}

}  // namespace ctl::tsktext
