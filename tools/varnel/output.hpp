// The tool's own lines. They follow the libraries' habit (a newline first,
// none after), so both read cleanly on one standard output; diagnostics go
// to standard error.
#pragma once

namespace varnel::tool {

// A line on standard output: a newline first, none after.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "varnel: " and the message on standard error, after closing any line left
// open on standard output.
void complain(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output (the libraries' lines too): 0 when everything
// written there arrived, else the errno of the first write that failed.
int standard_output_error();

// "WHAT: LIBUSB_ERROR_X (text)" and its hint, as a complaint.
void libusb_failure(const char *what, int error);

}  // namespace varnel::tool
