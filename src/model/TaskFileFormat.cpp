/*
 * Splits task-file bytes into header, task and parameter records and joins them back, so that
 * SerializeTaskFile(ParseTaskFile(b)) reproduces b. Parsing walks one cursor through the bytes,
 * trusting the counts in the header and task records only as far as the bytes reach. Anything left
 * unparsed stays in trailing. A text parameter's continuation count comes from the caller's
 * TextLengthFn.
 */
#include "model/TaskFileFormat.h"

#include <algorithm>
#include <cstring>

namespace ctl::tsk {

std::string GetText(const uint8_t* field, size_t size) {
  if (size == 0) return {};
  // The length byte is capped at size - 1, so a field of 10 bytes whose length byte is 200 yields
  // 9 characters.
  size_t len = std::min<size_t>(field[0], size - 1);
  return std::string(reinterpret_cast<const char*>(field + 1), len);
}

void PutText(uint8_t* field, size_t size, std::string_view cp1251, size_t zeroEnd) {
  if (size == 0) return;
  size_t len = std::min(cp1251.size(), size - 1);
  field[0] = static_cast<uint8_t>(len);
  if (len) std::memcpy(field + 1, cp1251.data(), len);
  // Zeroing runs from just after the text up to zeroEnd, capped at the field size; bytes past
  // zeroEnd keep their old value.
  size_t end = std::min(zeroEnd, size);
  for (size_t i = 1 + len; i < end; ++i) field[i] = 0;
}

TaskFileLayout ParseTaskFile(std::string_view bytes, const TextLengthFn& textLength) {
  TaskFileLayout out;
  size_t pos = 0;
  auto take = [&](uint8_t* dst, size_t n) {
    // pos never exceeds bytes.size(), so this subtraction cannot wrap.
    if (bytes.size() - pos < n) return false;
    std::memcpy(dst, bytes.data() + pos, n);
    pos += n;
    return true;
  };
  auto finish = [&](bool complete) {
    out.complete = complete;
    out.trailing.assign(bytes.substr(pos));
    return out;
  };
  if (!take(out.header.data(), kHeaderSize)) return finish(false);
  out.hasHeader = true;
  // Every task-record take is checked against the bytes left, so a large count read here ends
  // parsing at the file end rather than growing memory.
  const unsigned taskCount = LeU16(&out.header[kHdrTaskCount]);
  for (unsigned t = 0; t < taskCount; ++t) {
    TaskRecords task;
    if (!take(task.rec.data(), kTaskRecordSize)) return finish(false);
    out.tasks.push_back(std::move(task));
    TaskRecords& tr = out.tasks.back();
    const unsigned paramCount = LeU16(&tr.rec[kTskParamCount]);
    for (unsigned p = 0; p < paramCount; ++p) {
      ParamRecords pr;
      size_t pmark = pos;
      if (!take(pr.rec.data(), kParamRecordSize)) return finish(false);
      int len = textLength ? textLength(tr.rec, pr.rec) : 0;
      size_t conts = ContinuationCount(len);
      // Checks that all continuations fit before any are read; e.g. len 10 needs 2 continuations,
      // 168 bytes.
      if ((bytes.size() - pos) / kParamRecordSize < conts) {
        pos = pmark;  // the record and its continuations stay together
        return finish(false);
      }
      pr.isText = len > 0;
      pr.cont.resize(conts);
      // The return value is ignored because the room was checked above.
      for (auto& c : pr.cont) take(c.data(), kParamRecordSize);
      tr.params.push_back(std::move(pr));
    }
  }
  return finish(true);
}

std::string SerializeTaskFile(const TaskFileLayout& layout) {
  std::string out;
  // Only sizes the reserve; the bytes come from the loops below.
  size_t size = layout.hasHeader ? kHeaderSize : 0;
  for (auto& t : layout.tasks) {
    size += kTaskRecordSize;
    for (auto& p : t.params) size += kParamRecordSize * (1 + p.cont.size());
  }
  out.reserve(size + layout.trailing.size());
  auto put = [&](const uint8_t* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); };
  if (layout.hasHeader) put(layout.header.data(), kHeaderSize);
  for (auto& t : layout.tasks) {
    put(t.rec.data(), kTaskRecordSize);
    for (auto& p : t.params) {
      put(p.rec.data(), kParamRecordSize);
      for (auto& c : p.cont) put(c.data(), kParamRecordSize);
    }
  }
  out += layout.trailing;
  return out;
}

std::string TextValueBytes(const ParamRecords& p) {
  // Four value bytes per record: a value with two continuations gives 12 bytes.
  std::string s(reinterpret_cast<const char*>(&p.rec[kPrmValue0]), 4);
  for (auto& c : p.cont) s.append(reinterpret_cast<const char*>(&c[kPrmValue0]), 4);
  return s;
}

}  // namespace ctl::tsk
