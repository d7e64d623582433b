/*
 * Walks the protobuf bytes of an ONNX model by hand and pulls out a short outline, refusing input
 * whose lengths, shapes or node order do not hold up. LoadModelFile brings the file into memory
 * and hands it to ParseSummary, which steps through the nested messages with Reader: a
 * length-delimited field yields a smaller Reader confined to its payload. Graph inputs and outputs
 * go through ParseValueInfo, weights through ParseInitializer. Node inputs are matched to names
 * only after the whole model has been walked.
 */
#include "platform/mnn/onnx_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace onnxmodel {
namespace {

// One level of protobuf wire format over [p, end).
class Reader {
 public:
  Reader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}

  bool Done() const { return p_ == end_; }

  // Decodes a base-128 number, low seven bits first: bytes AC 02 give 0x2C + (2 << 7) = 300. False
  // when the bytes run out or the tenth byte still asks for another.
  bool Varint(uint64_t* v) {
    *v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return false;
      const uint8_t b = *p_++;
      *v |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }

  // Next field: its number and wire type; length-delimited payloads land in *sub.
  bool Next(uint32_t* field, Reader* sub) {
    uint64_t key;
    if (!Varint(&key)) return false;
    *field = static_cast<uint32_t>(key >> 3);
    // The low three bits of the key are the wire type, the rest the field number: 0x3A (58) is
    // field 7 with type 2.
    switch (key & 7) {
      case 0: {
        uint64_t ignored;
        if (!Varint(&ignored)) return false;
        // The number stays on the reader that consumed the field, and *sub is left empty.
        last_varint_ = ignored;
        *sub = Reader(p_, p_);
        return true;
      }
      case 1: return Skip(8, sub);
      case 5: return Skip(4, sub);
      case 2: {
        uint64_t len;
        // Compares len with what is left instead of forming p_ + len first, so a huge length
        // cannot push the pointer past the buffer.
        if (!Varint(&len) || len > static_cast<uint64_t>(end_ - p_)) return false;
        *sub = Reader(p_, p_ + len);
        p_ += len;
        return true;
      }
      default: return false;  // groups are not used by ONNX
    }
  }

  uint64_t last_varint() const { return last_varint_; }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(p_), end_ - p_); }

 private:
  bool Skip(size_t n, Reader* sub) {
    if (static_cast<size_t>(end_ - p_) < n) return false;
    p_ += n;
    *sub = Reader(p_, p_);
    return true;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t last_varint_ = 0;
};

constexpr size_t kMaxDims = 16;

// The nested loops share one `field` variable and the inner ones overwrite it, so each level has
// to test it right after its own Next.
bool ParseValueInfo(Reader r, ValueInfo* info) {
  uint32_t field;
  Reader sub(nullptr, nullptr);
  while (!r.Done()) {
    if (!r.Next(&field, &sub)) return false;
    if (field == 1) info->name = sub.Text();
    if (field != 2) continue;
    Reader type = sub;  // TypeProto
    while (!type.Done()) {
      Reader tensor(nullptr, nullptr);
      if (!type.Next(&field, &tensor)) return false;
      if (field != 1) continue;
      while (!tensor.Done()) {  // TypeProto.Tensor
        Reader shape(nullptr, nullptr);
        if (!tensor.Next(&field, &shape)) return false;
        if (field != 2) continue;
        while (!shape.Done()) {  // TensorShapeProto
          Reader dim(nullptr, nullptr);
          if (!shape.Next(&field, &dim)) return false;
          if (field != 1) continue;
          // Stays -1 when the dimension has a symbolic name (field 2) or no content.
          int64_t value = -1;
          while (!dim.Done()) {
            Reader ignored(nullptr, nullptr);
            if (!dim.Next(&field, &ignored)) return false;
            if (field == 1) value = static_cast<int64_t>(dim.last_varint());
          }
          // Sixteen dimensions pass and a seventeenth fails the parse, which bounds what one entry
          // can allocate.
          if (info->dims.size() == kMaxDims) return false;
          // Zero and negative sizes count as unknown too: 224 stays 224, 0 becomes -1.
          info->dims.push_back(value > 0 ? value : -1);
        }
      }
    }
  }
  return true;
}

// Counts varints in a packed field.
bool CountVarints(Reader r, uint64_t* count) {
  while (!r.Done()) {
    uint64_t v;
    if (!r.Varint(&v)) return false;
    ++*count;
  }
  return true;
}

size_t ElementBytes(uint64_t data_type) {
  switch (data_type) {
    case 2: case 3: case 9: return 1;   // uint8, int8, bool
    case 4: case 5: case 10: return 2;  // uint16, int16, float16
    case 1: case 6: case 12: return 4;  // float, int32, uint32
    case 7: case 11: case 13: return 8; // int64, double, uint64
    default: return 0;                  // strings and others: not checked here
  }
}

// An initialiser must hold at least the values its dimensions promise: the dnn importer copies
// that many from whatever the file gives. A dimension of 0 is refused too: the importer divides
// by the dimensions of weights.
bool ParseInitializer(Reader r, std::string* name) {
  uint32_t field;
  Reader sub(nullptr, nullptr);
  // elements starts at 1: a tensor without dims is a scalar and still needs one value.
  uint64_t elements = 1, data_type = 0, raw_bytes = 0, values = 0;
  bool raw = false, external = false;
  while (!r.Done()) {
    if (!r.Next(&field, &sub)) return false;
    switch (field) {
      case 1:  // dims, packed or one by one
        if (sub.Done()) {
          const uint64_t d = r.last_varint();
          // A negative dimension reads as a huge unsigned number, so the upper bound refuses it.
          if (d == 0 || d > kMaxModelBytes) return false;
          elements *= d;
        } else {
          while (!sub.Done()) {
            uint64_t d;
            if (!sub.Varint(&d) || d == 0 || d > kMaxModelBytes) return false;
            elements *= d;
            // Checked after each factor: both operands are at most 2^28 before the multiplication,
            // so the product stays within 2^56 and cannot wrap.
            if (elements > kMaxModelBytes) return false;
          }
        }
        if (elements > kMaxModelBytes) return false;
        break;
      case 2: data_type = r.last_varint(); break;
      case 4: case 10:  // float_data, double_data: packed fixed-size values or one each
        if (sub.Done()) {
          ++values;
        } else {
          // Twelve payload bytes count as 3 floats or 1 double; a partial value at the end is not
          // counted.
          values += static_cast<uint64_t>(sub.Text().size()) / (field == 4 ? 4 : 8);
        }
        break;
      case 5: case 7: case 11:  // int32, int64, uint64 data: varints
        if (sub.Done()) {
          ++values;
        } else if (!CountVarints(sub, &values)) {
          return false;
        }
        break;
      case 8: *name = sub.Text(); break;
      case 9: raw = true; raw_bytes = sub.Text().size(); break;
      case 14: external = r.last_varint() != 0; break;
      default: break;
    }
  }
  // Values stored outside the model file cannot be counted here, so such a tensor is refused.
  if (external) return false;
  const size_t bytes = ElementBytes(data_type);
  if (bytes == 0) return true;
  // A 2x3 float tensor needs 6 * 4 = 24 raw bytes, or 6 typed values when there is no raw field. A
  // surplus is accepted.
  return raw ? raw_bytes >= elements * bytes : values >= elements;
}

}  // namespace

// After a failure *summary may be partly filled; its content means something only when the result
// is true.
bool ParseSummary(const void* data, size_t size, Summary* summary, std::string* error) {
  *summary = Summary();
  const uint8_t* begin = static_cast<const uint8_t*>(data);
  Reader model(begin, begin + size);
  uint32_t field;
  Reader sub(nullptr, nullptr);
  bool has_graph = false;
  std::vector<ValueInfo> inputs;
  std::set<std::string> initializers;
  // Holds names only, kept until the walk ends because initialisers may follow the nodes in the
  // file.
  struct Node {
    std::vector<std::string> inputs, outputs;
  };
  std::vector<Node> nodes;
  while (!model.Done()) {
    if (!model.Next(&field, &sub)) {
      *error = "not an ONNX model";
      return false;
    }
    if (field != 7) continue;
    has_graph = true;
    Reader graph = sub;
    while (!graph.Done()) {
      Reader item(nullptr, nullptr);
      if (!graph.Next(&field, &item)) {
        *error = "damaged graph";
        return false;
      }
      if (field == 1) {  // NodeProto
        std::string op_type;
        Node node;
        while (!item.Done()) {
          Reader part(nullptr, nullptr);
          uint32_t f;
          if (!item.Next(&f, &part)) {
            *error = "damaged node";
            return false;
          }
          if (f == 1) node.inputs.push_back(part.Text());
          if (f == 2) node.outputs.push_back(part.Text());
          if (f == 4) op_type = part.Text();
        }
        // One entry per node in file order, empty if the node names no op type.
        summary->op_types.push_back(op_type);
        nodes.push_back(std::move(node));
      } else if (field == 5) {  // TensorProto
        std::string name;
        // The name is set once its field is reached, so a failure before that reports an empty
        // one.
        if (!ParseInitializer(item, &name)) {
          *error = "initializer \"" + name + "\" is damaged or holds fewer values than its shape";
          return false;
        }
        initializers.insert(name);
      } else if (field == 11 || field == 12) {
        ValueInfo info;
        if (!ParseValueInfo(item, &info)) {
          *error = "damaged graph input or output";
          return false;
        }
        (field == 11 ? inputs : summary->outputs).push_back(std::move(info));
      }
    }
  }
  // Nodes come in topological order: each input is a graph input, an initialiser or the output
  // of an earlier node (the dnn importer dereferences a name it cannot resolve).
  std::set<std::string> known = initializers;
  for (const ValueInfo& info : inputs) known.insert(info.name);
  for (const Node& node : nodes) {
    // An empty name marks an optional input that was left out, so it needs no producer.
    for (const std::string& name : node.inputs)
      if (!name.empty() && !known.count(name)) {
        *error = "a node reads \"" + name + "\", which nothing before it makes";
        return false;
      }
    // Added after the node's inputs were checked, so a node reading its own output is refused.
    known.insert(node.outputs.begin(), node.outputs.end());
  }
  // Moves the entries out, so it has to come after their names were copied into known.
  for (ValueInfo& info : inputs)
    if (!initializers.count(info.name)) summary->inputs.push_back(std::move(info));
  if (!has_graph || summary->inputs.empty() || summary->outputs.empty()) {
    *error = "no graph with inputs and outputs";
    return false;
  }
  return true;
}

bool LoadModelFile(const std::string& path, std::vector<char>* bytes, Summary* summary,
                   std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Asks the open descriptor, not the path, so the size and type checked belong to the very file
  // that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = "not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxModelBytes) {
    close(fd);
    *error = "larger than 256 MiB (" + std::to_string(st.st_size) + " bytes)";
    return false;
  }
  if (st.st_size == 0) {
    close(fd);
    *error = "empty file";
    return false;
  }
  bytes->assign(static_cast<size_t>(st.st_size), 0);
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the size fstat gave, for instance because it was truncated
    // meanwhile.
    if (n <= 0) {
      close(fd);
      bytes->clear();
      *error = "short read";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (!ParseSummary(bytes->data(), bytes->size(), summary, error)) {
    bytes->clear();
    return false;
  }
  return true;
}

}  // namespace onnxmodel
