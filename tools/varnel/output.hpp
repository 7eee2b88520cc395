// SPDX-License-Identifier: MIT
// The tool's own lines, each on a line of its own, and the libraries'
// messages (a newline first, none after) among them on lines of their own
// too: standard output is a line stream (line_stream.hpp) that writes no
// empty line. Diagnostics go to standard error. Each subcommand ends with one result line; the rest
// (the tool's progress and the libraries' messages) is commentary, which
// --quiet drops and --json sends to standard error.
#pragma once

#include <string>

namespace varnel::tool {

// Points the process's standard output where the commentary goes, before
// anything is printed: standard error under --json, nowhere under --quiet.
// The libraries print there too; results and the JSON document keep the
// standard output the tool was started with.
void route_output(bool json, bool quiet);

// A line of commentary on standard output.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A subcommand's result line, in the same form; with --json on standard
// error (it is not the document), with --quiet still shown.
void result(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The run's one JSON document, on the original standard output.
void write_json(const std::string &document);

// Ends the last line of each stream that was written to.
void end_output();

// "varnel: " and the message on standard error, after closing any line left
// open on standard output.
void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output (the libraries' lines too): 0 when everything
// written there arrived, else the errno of the first write that failed.
int standard_output_error();

// "WHAT: LIBUSB_ERROR_X (text)" and its hint, as a complaint.
void libusb_failure(const char *what, int error);

}  // namespace varnel::tool
