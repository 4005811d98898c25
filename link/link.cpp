#include "link/link.h"

#include <chrono>

#include "link/codec.h"
#include "link/tcp_client.h"

namespace rt8100 {

namespace {

struct CodeText {
  int code;
  const char* text;
};

constexpr CodeText kCodeTexts[] = {
    {1, ",VER不符"},
    {2, ",命令帧累加和错误"},
    {3, ",命令帧参数部份累加和错误"},
    {4, ",无效的CID2"},
    {5, ",不能识别的命令格式"},
    {6, ",命令帧有无效数据"},
    {7, ",命令无权限"},
    {224, ",密码确认不正确"},
    {225, ",密码修改不成功"},
    {226, ",设置项的存储空间已满"},
    {227, ",参数修改/删除不成功"},
    {228, ",设置项的存储空间已空"},
    {229, ",无相应信息项"},
    {230, ",用户ID重复"},
    {231, ",卡号重复"},
};

}  // namespace

std::string ResultCodeText(int code) {
  std::string text = ",错误号:" + std::to_string(code);
  for (const auto& entry : kCodeTexts) {
    if (entry.code == code) text += entry.text;
  }
  return text;
}

// ------------------------------------------------------------------ link ---

Link::Link() = default;
Link::~Link() = default;

int Link::SetPayload(std::initializer_list<std::uint8_t> bytes) {
  int n = 0;
  for (auto b : bytes) {
    if (n >= kMaxPayload) break;
    payload[static_cast<std::size_t>(n++)] = b;
  }
  return n;
}

void Link::BuildCommandBody(ControllerAddress address, std::uint8_t cid2, int count) {
  if (count < 0) count = 0;
  if (count > kMaxPayload) count = kMaxPayload;
  request_body_ = HexByte(address.group) + HexByte(address.id) + HexByte(cid2) +
                  BytesToHex(payload.data(), static_cast<std::size_t>(count));
}

void Link::BuildRequestFrame() {
  std::string body = request_body_;
  while (body.size() < 6) body += '0';
  const std::uint8_t group = HexPairToByte(body[0], body[1]);
  const std::uint8_t id = HexPairToByte(body[2], body[3]);
  const std::uint8_t cid2 = HexPairToByte(body[4], body[5]);
  const int info_bytes = static_cast<int>(body.size() / 2) - 3;
  const int lenid = (2 * info_bytes) & 0x0FFF;
  const std::string info = body.substr(6, static_cast<std::size_t>(lenid));
  std::string text = HexByte(0x10) + HexByte(id) + HexByte(0x80 | (group & 0x0F)) +
                     HexByte(cid2) + LengthField(lenid) + info;
  const std::uint16_t sum = FrameChecksum(text);
  request_frame_ = "~" + text + HexByte(sum >> 8) + HexByte(sum & 0xFF) + "\r";
  if (trace_) {
    const std::string args = lenid > 4 ? info.substr(4) : std::string();
    trace_->TraceRequest(body.substr(4, 2), info.substr(0, 2),
                         info.size() >= 4 ? info.substr(2, 2) : std::string(), args,
                         request_frame_);
  }
}

int Link::ParseReply() {
  if (trace_) trace_->TraceRawReply(reply_text_);
  const auto soi = reply_text_.find('~');
  if (soi == std::string::npos) return -3;
  reply_text_.erase(0, soi);
  const std::string& t = reply_text_;
  const std::size_t len = t.size();
  if (len < 18) return -3;
  // Positions below are 0-based: "~" at 0, CHKSUM at len-5 .. len-2, EOI at len-1.
  const unsigned received = HexPairToByte(t[len - 5], t[len - 4]) * 256u +
                            HexPairToByte(t[len - 3], t[len - 2]);
  if (FrameChecksum(std::string_view(t).substr(1, len - 6)) != received) return -3;
  const int n1 = DigitPairValue(t.substr(9, 1));
  const int n2 = DigitPairValue(t.substr(10, 1));
  const int n3 = DigitPairValue(t.substr(11, 1));
  const int n4 = DigitPairValue(t.substr(12, 1));
  if ((n1 + n2 + n3 + n4) % 16 != 0) return -3;
  const std::size_t info_len = len - 18;
  if (static_cast<std::size_t>(n2 * 256 + n3 * 16 + n4) != info_len) return -3;
  const std::string info = t.substr(13, info_len);
  for (char c : info) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return -3;
  }
  reply_data_ = info;
  const int rtn = HexPairToByte(t[7], t[8]);
  if (trace_) trace_->TraceReply(t.substr(7, 2), reply_data_);
  return rtn;
}

bool Link::OpenSerialLink(const std::string& port_name, int baud) {
  if (serial_port_.IsOpen()) serial_port_.Close();
  if (!serial_port_.Open(port_name, baud)) return false;
  reply_timeout_ = kDefaultSerialTimeout;
  if (!serial_port_.SetQueueSizes(200, 300)) return false;
  serial_transport_.BeginTransaction();
  kind_ = LinkKind::kSerial;
  transport_ = &serial_transport_;
  return true;
}

int Link::CloseSerialLink() { return serial_port_.Close() ? 0 : -1; }

int Link::SetSerialParity(int parity) {
  if (parity < 0 || parity > 4) return -1;
  return serial_port_.SetParity(static_cast<Parity>(parity)) ? 0 : -1;
}

void Link::UseTcpLink(TcpClient& client, int timeout_ms) {
  tcp_transport_ = std::make_unique<TcpTransport>(client);
  reply_timeout_ = timeout_ms;
  kind_ = LinkKind::kTcp;
  transport_ = tcp_transport_.get();
}

void Link::UseTransport(Transport& transport, LinkKind kind) {
  kind_ = kind;
  transport_ = &transport;
}

bool Link::Exchange() {
  if (runner_ != nullptr) return runner_->Run([this] { return ExchangeHere(); }, reply_timeout_);
  return ExchangeHere();
}

bool Link::ExchangeHere() {
  const auto no_reply = [this] {
    if (trace_) trace_->TraceNoReply();
    return false;
  };
  if (!transport_->WriteFrame(request_frame_)) return no_reply();
  if (!transport_->ReadFrame(reply_text_, reply_timeout_)) return no_reply();
  // Only an exact copy of our own frame counts as the line's echo, and it is
  // read past once; a line that never echoes (TCP) has its reply parsed as is.
  if (transport_->EchoesRequests() && reply_text_ == request_frame_) {
    if (trace_) trace_->TraceEcho(reply_text_);
    if (!transport_->ReadFrame(reply_text_, reply_timeout_)) return no_reply();
  }
  return true;
}

CommandResult Link::Transact() {
  reply_data_.clear();
  reply_text_.clear();
  if (transport_) transport_->BeginTransaction();
  if (trace_) trace_->TraceStart();
  BuildRequestFrame();
  if (transport_ && !Exchange()) return -1;
  return ParseReply();
}

DirectResult Link::DirectCommand(const std::string& body) {
  DirectResult out;
  reply_text_.clear();
  if (transport_) transport_->BeginTransaction();
  request_body_ = body;
  BuildRequestFrame();
  out.frame = request_frame_;
  if (transport_ && !Exchange()) return out;
  out.reply = reply_text_;
  out.result = ParseReply();
  out.reply_data = reply_data_;
  return out;
}

}  // namespace rt8100
