/*
 * Turns mail messages into RFC 5322 text and delivers them either to an outbox directory or over
 * SMTP. The constructor validates the settings and, when an SMTP URL is set, initialises curl once
 * per process. send renders the message first: without a URL it writes the text atomically into
 * the outbox, and otherwise it hands a copy to a detached thread that uploads it through curl.
 * Delivery failures of either kind are only logged, never thrown.
 */
#include "mail/mailer.hpp"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "util/crypto.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace qx {

namespace {

// Header values must not let a caller-supplied address or subject start new header lines.
std::string header_safe(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// A header's free text (the subject, which may name an organisation): plain ASCII as it is,
// anything else as RFC 2047 encoded words, so no byte of it is read as header syntax.
std::string header_text(const std::string& raw) {
  // Any "=?" in the text forces encoding, so the subject cannot be read as an encoded word it did
  // not mean to be.
  std::string s = without_layout_controls(raw);
  bool plain = s.find("=?") == std::string::npos;
  for (unsigned char c : s) plain = plain && c >= 0x20 && c < 0x7f;
  if (plain) return s;
  // At most 45 bytes per word keep each word within 75 characters; a word never ends inside a
  // UTF-8 sequence, since each must decode on its own.
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    // 45 bytes encode to 60 base64 characters, plus 12 for the "=?UTF-8?B?…?=" wrapper, which
    // gives 72. A 100-byte subject becomes words of 45, 45 and 10 bytes, or fewer where a cut
    // would split a multi-byte character.
    std::size_t n = std::min<std::size_t>(45, s.size() - i);
    while (i + n < s.size() && n > 1 && (static_cast<unsigned char>(s[i + n]) & 0xc0) == 0x80) --n;
    Bytes chunk(s.begin() + static_cast<std::ptrdiff_t>(i),
                s.begin() + static_cast<std::ptrdiff_t>(i + n));
    // Words after the first go on folded continuation lines (CRLF plus a space).
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + b64std_encode(chunk) + "?=";
    i += n;
  }
  return out;
}

std::string scheme_of(const std::string& url) {
  auto p = url.find("://");
  std::string scheme = p == std::string::npos ? "" : url.substr(0, p);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// What an operator can do about the common refusals; curl's own words name only the symptom.
const char* delivery_hint(CURLcode rc) {
  switch (rc) {
    case CURLE_USE_SSL_FAILED:
      return " (the SMTP server did not offer STARTTLS; use smtps:// or, on a trusted network "
             "only, --smtp-allow-plaintext)";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return " (the SMTP server's certificate is not trusted; see --smtp-ca-file)";
    default:
      return "";
  }
}

std::string rfc2822_date(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // Formatted in UTC, hence the fixed +0000 offset.
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

struct Upload {
  const std::string* data;
  std::size_t pos = 0;
};

// curl calls this repeatedly to pull the message; returning 0 once all bytes are sent signals the
// end of the upload.
std::size_t read_cb(char* ptr, std::size_t size, std::size_t nmemb, void* userp) {
  auto* up = static_cast<Upload*>(userp);
  std::size_t n = std::min(size * nmemb, up->data->size() - up->pos);
  std::memcpy(ptr, up->data->data() + up->pos, n);
  up->pos += n;
  return n;
}

}  // namespace

// Returns an empty string when the settings are usable. An empty URL is valid and selects the
// outbox.
std::string smtp_settings_problem(const SmtpSettings& settings) {
  if (!settings.url.empty()) {
    std::string scheme = scheme_of(settings.url);
    if (scheme != "smtp" && scheme != "smtps")
      return "--smtp-url must start with smtp:// (STARTTLS) or smtps:// (TLS)";
  }
  if (!settings.ca_file.empty() && !std::ifstream(settings.ca_file))
    return "--smtp-ca-file: cannot read " + settings.ca_file;
  return "";
}

Mailer::Mailer(SmtpSettings smtp, std::string outbox_dir, std::string from_address)
    : smtp_(std::move(smtp)), outbox_dir_(std::move(outbox_dir)), from_(std::move(from_address)) {
  if (auto problem = smtp_settings_problem(smtp_); !problem.empty())
    throw std::runtime_error(problem);
  // Outbox mode needs no curl.
  if (smtp_.url.empty()) return;
  // curl's global set-up is not thread-safe; do it before the first delivery thread.
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (smtp_.allow_plaintext && scheme_of(smtp_.url) == "smtp")
    log_line("warning",
             "--smtp-allow-plaintext: mail, including account reset and invitation links, goes "
             "out unencrypted whenever the SMTP server does not offer STARTTLS");
}

std::string Mailer::render(const MailMessage& msg) const {
  // Without an "@" in the sender, find returns npos, npos + 1 wraps to 0, and the whole address
  // becomes the Message-ID domain.
  std::string domain = from_.substr(from_.find('@') + 1);
  std::string text;
  text += "From: Quillox <" + header_safe(from_) + ">\r\n";
  text += "To: <" + header_safe(msg.to) + ">\r\n";
  text += "Subject: " + header_text(header_safe(msg.subject)) + "\r\n";
  text += "Date: " + rfc2822_date(now_ms()) + "\r\n";
  text += "Message-ID: <" + random_id() + "@" + header_safe(domain) + ">\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=utf-8\r\n";
  text += "Content-Transfer-Encoding: 8bit\r\n\r\n";
  std::string body;
  // Bare LF becomes CRLF while an existing CRLF is kept, so "a\nb" ends as "a\r\nb\r\n" after the
  // trailing-CRLF step below.
  for (std::size_t i = 0; i < msg.text.size(); ++i) {
    if (msg.text[i] == '\n' && (i == 0 || msg.text[i - 1] != '\r')) body += "\r\n";
    else body += msg.text[i];
  }
  text += body;
  if (body.size() < 2 || body.substr(body.size() - 2) != "\r\n") text += "\r\n";
  return text;
}

void Mailer::send(const MailMessage& msg) const {
  std::string data = render(msg);
  if (smtp_.url.empty()) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(outbox_dir_, ec);
    // Colons from the timestamp are replaced so the name is valid on more file systems. The random
    // suffix keeps two messages within the same time apart.
    std::string name = iso_time(now_ms()) + "-" + random_id();
    for (auto& c : name)
      if (c == ':') c = '-';
    // The leading dot hides the partial file from anything listing *.eml.
    fs::path tmp = fs::path(outbox_dir_) / ("." + name + ".tmp");
    fs::path final_path = fs::path(outbox_dir_) / (name + ".eml");
    {
      std::ofstream out(tmp, std::ios::binary);
      out << data;
      if (!out) {
        log_line("error", "could not write mail to the outbox");
        return;
      }
    }
    // Renamed into place so a reader never sees half a message.
    fs::rename(tmp, final_path, ec);
    if (ec) log_line("error", "could not move mail into the outbox");
    return;
  }
  std::string from = from_, to = msg.to;
  // Every value is captured by copy because the thread is detached and outlives the call and its
  // arguments; the caller never learns whether delivery succeeded.
  std::thread([smtp = smtp_, from, to, data] {
    CURL* curl = curl_easy_init();
    if (!curl) return;
    Upload up{&data};
    curl_slist* rcpt = curl_slist_append(nullptr, ("<" + to + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_URL, smtp.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Stops curl from using signals for timeouts, which matters in a multi-threaded process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + from + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_cb);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // CURLUSESSL_ALL fails unless TLS is established; CURLUSESSL_TRY falls back to plaintext, and
    // only when allow_plaintext is set.
    curl_easy_setopt(curl, CURLOPT_USE_SSL,
                     static_cast<long>(smtp.allow_plaintext ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    if (!smtp.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, smtp.ca_file.c_str());
    // Caps each delivery thread at 60 seconds.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK)
      log_line("error", std::string("mail delivery failed: ") + curl_easy_strerror(rc) +
                            delivery_hint(rc));
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
  }).detach();
}

}  // namespace qx
