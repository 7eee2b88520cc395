// SPDX-License-Identifier: MIT
// varnel_tables: writes the files made from the receiver's description and
// the libraries' lists, so that each fact is compiled in from its one place.
//
//   varnel_tables exports LIBRARY TEMPLATE OUT
//                                        the version script of LIBRARY (control or
//                                        loader): TEMPLATE with @VARNEL_EXPORTS@
//                                        filled in
//   varnel_tables lua BODY OUT           the Wireshark dissector: the catalogue,
//                                        then the dissector's code BODY
//   varnel_tables python OUT             the Python package's _declarations.py
//   varnel_tables python --check FILE    exit 1 unless FILE is that text
//
// Exit status 0 on success, 1 when a file cannot be read or written, a table
// cannot be made or FILE differs, 2 for another command line.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tables.hpp"

namespace {

const char kUsage[] =
    "usage: varnel_tables exports control|loader TEMPLATE OUT\n"
    "       varnel_tables functions OUT\n"
    "       varnel_tables lua BODY OUT\n"
    "       varnel_tables python OUT\n"
    "       varnel_tables python --check FILE\n";

// The whole file, or false after a line naming it.
bool read_file(const char *path, std::string *text) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "varnel_tables: %s: cannot be read\n", path);
    return false;
  }
  *text = s.str();
  return true;
}

bool write_file(const char *path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "varnel_tables: %s: cannot be written\n", path);
    return false;
  }
  return true;
}

int exports(const std::string &names, const char *template_path, const char *out) {
  std::string text;
  if (!read_file(template_path, &text)) return 1;
  const std::string mark = "@VARNEL_EXPORTS@";
  const std::size_t at = text.find(mark);
  if (at == std::string::npos || text.find(mark, at + 1) != std::string::npos) {
    std::fprintf(stderr, "varnel_tables: %s: not one %s in it\n", template_path, mark.c_str());
    return 1;
  }
  text.replace(at, mark.size(), names);
  return write_file(out, text) ? 0 : 1;
}

int lua(const char *body_path, const char *out) {
  std::string body;
  if (!read_file(body_path, &body)) return 1;
  if (body.empty()) {
    std::fprintf(stderr, "varnel_tables: %s: no dissector code in it\n", body_path);
    return 1;
  }
  const std::string catalogue = varnel::tables::lua_catalogue();
  if (catalogue.empty()) return 1;
  return write_file(out, catalogue + "\n" + body) ? 0 : 1;
}

int python(const char *program, const char *out, const char *check) {
  const std::string text = varnel::tables::python_declarations();
  if (text.empty()) return 1;
  if (!check) return write_file(out, text) ? 0 : 1;
  std::string committed;
  if (!read_file(check, &committed)) return 1;
  if (committed == text) return 0;
  std::fprintf(stderr,
               "varnel_tables: %s differs from the sources: regenerate it with\n"
               "  %s python %s\n",
               check, program, check);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::strcmp(argv[1], "exports") == 0 && std::strcmp(argv[2], "control") == 0)
    return exports(varnel::tables::control_export_names(), argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "exports") == 0 && std::strcmp(argv[2], "loader") == 0)
    return exports(varnel::tables::loader_export_names(), argv[3], argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "functions") == 0)
    return write_file(argv[2], varnel::tables::function_names()) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "lua") == 0) return lua(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "python") == 0 && argv[2][0] != '-')
    return python(argv[0], argv[2], nullptr);
  if (argc == 4 && std::strcmp(argv[1], "python") == 0 && std::strcmp(argv[2], "--check") == 0)
    return python(argv[0], nullptr, argv[3]);
  std::fputs(kUsage, stderr);
  return 2;
}
