// libjpeg's fatal errors as a jump back to the caller with the message, for the decoder and the
// encoder: libjpeg's default handler would end the process.
#pragma once
#include <csetjmp>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace imagecore {

struct JpegErrors {
  jpeg_error_mgr mgr;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Formats libjpeg's message into the JpegErrors that `cinfo->err` points at, then jumps.
[[noreturn]] void OnJpegError(j_common_ptr cinfo);

// libjpeg's standard manager with OnJpegError as its error exit; the value for cinfo.err.
jpeg_error_mgr* UseJpegErrors(JpegErrors& errors);

}  // namespace imagecore
