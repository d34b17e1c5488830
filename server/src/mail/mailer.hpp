#pragma once
#include <string>

namespace qx {

struct MailMessage {
  std::string to;
  std::string subject;
  std::string text;  // plain text body; never carries secrets (no keys, tokens or codes)
};

// Delivers mail over SMTP (libcurl, in the background so requests never wait on a mail server)
// when an SMTP URL is configured; otherwise writes RFC 5322 files to DATA/outbox/*.eml.
class Mailer {
 public:
  Mailer(std::string smtp_url, std::string outbox_dir, std::string from_address);
  void send(const MailMessage& msg) const;
  // The message as RFC 5322 text (CRLF line ends); exposed for the outbox and for SMTP alike.
  std::string render(const MailMessage& msg) const;

 private:
  std::string smtp_url_;
  std::string outbox_dir_;
  std::string from_;
};

}  // namespace qx
