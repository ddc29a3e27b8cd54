#include "platform/posix/line_transport_stdio.h"

#include <fcntl.h>

namespace quorl::platform {

namespace {

// Input through the backend its descriptor calls for, output through a stream backend of
// its own. A program handed the line gets the input's descriptor.
class StdioTransport final : public LineTransport {
 public:
  StdioTransport(std::unique_ptr<LineTransport> in, std::unique_ptr<LineTransport> out)
      : in_(std::move(in)), out_(std::move(out)) {}

  TransportKind Kind() const override { return in_->Kind(); }
  int Fd() const override { return in_->Fd(); }
  int OutputFd() const override { return out_->Fd(); }
  bool CarrierMustBeAsked() const override { return in_->CarrierMustBeAsked(); }
  ssize_t Read(char* buffer, std::size_t size) override { return in_->Read(buffer, size); }
  ssize_t Write(const char* data, std::size_t size) override { return out_->Write(data, size); }
  bool Look(LineLook& look) override { return in_->Look(look); }
  bool SetDtr(bool on) override { return in_->SetDtr(on); }
  void HangUp() override {
    in_->HangUp();
    out_->HangUp();
  }
  // The two may share one open file (a terminal on both): the input's flags, which were
  // taken first, are the ones given back last.
  void Lend() override {
    out_->Lend();
    in_->Lend();
  }
  void TakeBack() override {
    in_->TakeBack();
    out_->TakeBack();
  }
  void Restore() override {
    out_->Restore();
    in_->Restore();
  }

 private:
  std::unique_ptr<LineTransport> in_;
  std::unique_ptr<LineTransport> out_;
};

}  // namespace

std::unique_ptr<LineTransport> OpenStdioTransport(std::string_view rest, const std::string& setting,
                                                  std::string& error) {
  if (!rest.empty()) {
    error = setting + ": no line named";
    return nullptr;
  }
  if (fcntl(0, F_GETFL) < 0 || fcntl(1, F_GETFL) < 0) {
    error = setting + ": standard input or output is not open";
    return nullptr;
  }
  return std::make_unique<StdioTransport>(OpenFdTransport(0, false),
                                          std::make_unique<StreamTransport>(1, false));
}

}  // namespace quorl::platform
