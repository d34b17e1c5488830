// quillox-server: the Quillox service. See server/README.md for the developer notes.
#include <malloc.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "api/routes.hpp"
#include "api/send_purger.hpp"
#include "app.hpp"
#include "http/server.hpp"
#include "server_key.hpp"
#include "store/open.hpp"
#include "store/pg_copy.hpp"
#include "store/store.hpp"
#include "util/crypto.hpp"
#include "util/log.hpp"
#include "util/private_dir.hpp"

namespace {

const char* kUsage =
    "usage: quillox-server [--config FILE] [--listen HOST:PORT] [--data-dir DIR] [--web-root DIR]\n"
    "                      [--public-url URL] [--cors-origin ORIGIN]...\n"
    "                      [--smtp-url smtp://...|smtps://...] [--smtp-ca-file PEM]\n"
    "                      [--smtp-allow-plaintext]\n"
    "                      [--trusted-proxy ADDR[/BITS]]... [--trusted-proxy-header NAME]\n"
    "                      [--session-idle SECONDS] [--session-max SECONDS]\n"
    "                      [--database postgresql://...]\n"
    "                      [--max-connections N] [--max-connections-per-address N]\n"
    "       quillox-server copy-store --from DB --to DB\n"
    "       quillox-server backup --to FILE [--data-dir DIR]\n"
    "DB is a postgresql:// URL or the path of a SQLite file (DATA/quillox.db).\n"
    "FILE holds the same settings as lines NAME = VALUE (listen = 127.0.0.1:8787); options after\n"
    "--config override it.\n";

// copy-store and backup: maintenance commands that run and exit instead of serving.
int run_tool(int argc, char** argv) {
  std::string cmd = argv[1], from, to, data_dir = "./var";
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "quillox-server: " << a << " needs a value\n" << kUsage;
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--from") from = v;
    else if (a == "--to") to = v;
    else if (a == "--data-dir") data_dir = v;
    else {
      std::cerr << "quillox-server: unknown option " << a << "\n" << kUsage;
      return 2;
    }
  }
  try {
    qx::crypto_init();
    if (cmd == "copy-store") {
      if (from.empty() || to.empty()) {
        std::cerr << "quillox-server: copy-store needs --from DB and --to DB\n";
        return 2;
      }
      auto copied = qx::store::copy_store(from, to, [](const std::string& line) {
        std::cout << line << std::endl;
      });
      std::int64_t rows = 0;
      for (const auto& t : copied) rows += t.rows;
      std::cout << "copied " << rows << " rows in " << copied.size()
                << " tables; counts and checksums match\n";
      return 0;
    }
    if (to.empty()) {
      std::cerr << "quillox-server: backup needs --to FILE\n";
      return 2;
    }
    qx::store::backup_sqlite((std::filesystem::path(data_dir) / "quillox.db").string(), to);
    std::cout << "backup written to " << to << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "quillox-server: " << cmd << ": " << e.what() << "\n";
    return 1;
  }
}

bool parse_args(const std::vector<std::string>& args, qx::Config& cfg, bool in_file = false);

std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// A configuration file is the command line written one option to a line, so that a packaged
// service is configured in /etc and started with one fixed command. Any fault stops the start:
// a service half-configured from a file the administrator got wrong is worse than none.
bool read_config_file(const std::string& path, qx::Config& cfg) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "quillox-server: cannot read the configuration file " << path << "\n";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string t = trimmed(line);
    if (t.empty() || t[0] == '#') continue;
    auto eq = t.find('=');
    std::string name = trimmed(t.substr(0, eq));
    if (eq == std::string::npos || name.empty() || name.rfind("--", 0) == 0) {
      std::cerr << "quillox-server: " << path << ":" << number
                << ": expected NAME = VALUE, found \"" << t << "\"\n";
      return false;
    }
    std::string value = trimmed(t.substr(eq + 1));
    if (!parse_args({"--" + name + "=" + value}, cfg, true)) {
      std::cerr << "quillox-server: in " << path << " at line " << number << "\n";
      return false;
    }
  }
  if (in.bad()) {
    std::cerr << "quillox-server: cannot read the configuration file " << path << "\n";
    return false;
  }
  return true;
}

bool parse_args(const std::vector<std::string>& args, qx::Config& cfg, bool in_file) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    auto eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--smtp-allow-plaintext") {
      cfg.smtp.allow_plaintext = true;
      continue;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      std::cerr << "quillox-server: " << arg << " needs a value\n" << kUsage;
      return false;
    }
    if (arg == "--config" && !in_file) {
      if (!read_config_file(value, cfg)) return false;
    } else if (arg == "--listen") {
      auto colon = value.rfind(':');
      if (colon == std::string::npos) {
        std::cerr << "quillox-server: --listen expects HOST:PORT\n";
        return false;
      }
      cfg.host = value.substr(0, colon);
      if (cfg.host.size() > 2 && cfg.host.front() == '[') cfg.host = cfg.host.substr(1, cfg.host.size() - 2);
      try {
        cfg.port = std::stoi(value.substr(colon + 1));
      } catch (...) {
        cfg.port = -1;
      }
      if (cfg.port < 0 || cfg.port > 65535) {
        std::cerr << "quillox-server: invalid port in --listen\n";
        return false;
      }
    } else if (arg == "--data-dir") {
      cfg.data_dir = value;
    } else if (arg == "--database") {
      cfg.database = value;
    } else if (arg == "--web-root") {
      cfg.web_root = value;
    } else if (arg == "--public-url") {
      while (!value.empty() && value.back() == '/') value.pop_back();
      cfg.public_url = value;
    } else if (arg == "--smtp-url") {
      cfg.smtp.url = value;
    } else if (arg == "--smtp-ca-file") {
      cfg.smtp.ca_file = value;
    } else if (arg == "--smtp-allow-plaintext") {
      // On the command line it is a bare flag; a configuration file says true or false.
      if (!in_file) {
        std::cerr << "quillox-server: --smtp-allow-plaintext takes no value\n";
        return false;
      }
      if (value == "true") cfg.smtp.allow_plaintext = true;
      else if (value == "false") cfg.smtp.allow_plaintext = false;
      else {
        std::cerr << "quillox-server: smtp-allow-plaintext is true or false\n";
        return false;
      }
    } else if (arg == "--trusted-proxy") {
      auto network = qx::http::Network::parse(value);
      if (!network) {
        std::cerr << "quillox-server: --trusted-proxy expects an address or a network such as "
                     "10.0.0.0/8 or fd00::/8\n";
        return false;
      }
      // Trusting every address would let any client write its own address into the header.
      if (network->prefix == 0) {
        std::cerr << "quillox-server: --trusted-proxy " << value
                  << " would trust every client; name the proxies' own addresses\n";
        return false;
      }
      cfg.client_address.trusted_proxies.push_back(*network);
    } else if (arg == "--trusted-proxy-header") {
      std::string name = value;
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "x-forwarded-for") {
        cfg.client_address.header = qx::http::ForwardedHeader::x_forwarded_for;
      } else if (name == "forwarded") {
        cfg.client_address.header = qx::http::ForwardedHeader::forwarded;
      } else {
        std::cerr << "quillox-server: --trusted-proxy-header expects X-Forwarded-For or "
                     "Forwarded\n";
        return false;
      }
    } else if (arg == "--session-idle" || arg == "--session-max") {
      long long v = 0;
      try {
        v = std::stoll(value);
      } catch (...) {
      }
      if (v < 1 || v > 365LL * 24 * 3600) {
        std::cerr << "quillox-server: " << arg << " expects seconds (1 to 31536000)\n";
        return false;
      }
      (arg == "--session-idle" ? cfg.sessions.access_idle_seconds
                              : cfg.sessions.access_absolute_seconds) = v;
    } else if (arg == "--max-connections" || arg == "--max-connections-per-address") {
      long long v = 0;
      try {
        v = std::stoll(value);
      } catch (...) {
      }
      if (v < 1 || v > 1000000) {
        std::cerr << "quillox-server: " << arg << " expects a number from 1 to 1000000\n";
        return false;
      }
      (arg == "--max-connections" ? cfg.max_connections : cfg.max_connections_per_address) =
          static_cast<std::size_t>(v);
    } else if (arg == "--cors-origin") {
      cfg.cors_origins.push_back(value);
    } else {
      if (in_file)
        std::cerr << "quillox-server: unknown setting " << arg.substr(2) << "\n";
      else
        std::cerr << "quillox-server: unknown option " << arg << "\n" << kUsage;
      return false;
    }
  }
  if (auto problem = qx::smtp_settings_problem(cfg.smtp); !problem.empty()) {
    std::cerr << "quillox-server: " << problem << "\n";
    return false;
  }
  return true;
}

std::string host_of(const std::string& url) {
  auto p = url.find("://");
  std::string rest = p == std::string::npos ? url : url.substr(p + 3);
  auto end = rest.find_first_of(":/");
  rest = rest.substr(0, end);
  return rest.empty() ? "localhost" : rest;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever the service and its tools write (database, key, mail, backups) is for this user
  // only.
  umask(077);
  if (argc > 1 && (std::string(argv[1]) == "copy-store" || std::string(argv[1]) == "backup"))
    return run_tool(argc, argv);
  qx::Config cfg;
  if (!parse_args(std::vector<std::string>(argv + 1, argv + argc), cfg)) return 2;
  // A few malloc arenas are plenty for this many threads and keep large sync answers from
  // leaving freed memory scattered over one arena per thread.
  mallopt(M_ARENA_MAX, 2);
  try {
    qx::crypto_init();
    qx::make_private_dir(cfg.data_dir);
    qx::App app;
    app.config = cfg;
    app.server_key = qx::load_or_create_server_key(std::filesystem::path(cfg.data_dir) / "server.key");
    app.store = qx::store::open_store(cfg);
    // One SQLite file serves one instance; only a shared database can meet another key.
    if (app.store->backend() == qx::store::Backend::postgresql)
      qx::check_shared_server_key(*app.store, app.server_key);
    app.send_purger = std::make_unique<qx::api::SendPurger>(*app.store);

    qx::http::Router router;
    qx::api::register_all_routes(router, app);

    qx::http::ServerOptions opts;
    opts.host = cfg.host;
    opts.port = static_cast<std::uint16_t>(cfg.port);
    opts.body_limit = cfg.body_limit;
    opts.web_root = cfg.web_root;
    opts.connections = {cfg.max_connections, cfg.max_connections_per_address};
    opts.client_address = cfg.client_address;
    opts.cors_origins.insert("quillox://localhost");
    for (const auto& o : cfg.cors_origins) opts.cors_origins.insert(o);
    qx::http::Server server(opts, router);
    std::uint16_t port = server.bind();

    std::string host = cfg.host.find(':') != std::string::npos ? "[" + cfg.host + "]" : cfg.host;
    std::string listen_url = "http://" + host + ":" + std::to_string(port);
    if (app.config.public_url.empty()) app.config.public_url = listen_url;
    app.mailer = std::make_unique<qx::Mailer>(
        cfg.smtp, (std::filesystem::path(cfg.data_dir) / "outbox").string(),
        "no-reply@" + host_of(app.config.public_url));

    std::printf("quillox-server listening on %s\n", listen_url.c_str());
    std::fflush(stdout);
    server.run();
    qx::log_line("info", "stopped");
  } catch (const std::exception& e) {
    std::cerr << "quillox-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
