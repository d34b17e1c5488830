#pragma once
#include <string>

namespace qx {

struct MailMessage {
  std::string to;
  std::string subject;
  std::string text;  // plain text body; never carries secrets (no keys, tokens or codes)
};

// How mail reaches the SMTP server. Reset and invitation mails carry links that take over an
// account or a seat in an organisation, so they travel encrypted unless the operator says
// otherwise: smtps:// is TLS from the first byte, smtp:// must upgrade with STARTTLS, and a
// server that does not offer it gets nothing.
struct SmtpSettings {
  std::string url;              // smtp://... or smtps://...; empty: the outbox
  std::string ca_file;          // PEM file of the CAs to trust instead of the system's
  bool allow_plaintext = false;  // smtp:// may go on without STARTTLS when the server lacks it
};

// Why `settings` cannot be used (an unknown scheme, an unreadable CA file); empty when fine.
std::string smtp_settings_problem(const SmtpSettings& settings);

// Delivers mail over SMTP (libcurl, in the background so requests never wait on a mail server)
// when an SMTP URL is configured; otherwise writes RFC 5322 files to DATA/outbox/*.eml. A
// delivery that fails is logged (never with the message) and dropped; the request that caused it
// has already been answered.
class Mailer {
 public:
  Mailer(SmtpSettings smtp, std::string outbox_dir, std::string from_address);
  void send(const MailMessage& msg) const;
  // The message as RFC 5322 text (CRLF line ends); exposed for the outbox and for SMTP alike.
  std::string render(const MailMessage& msg) const;

 private:
  SmtpSettings smtp_;
  std::string outbox_dir_;
  std::string from_;
};

}  // namespace qx
