/*
 * Routes libjpeg's fatal errors to the caller's setjmp point, which must be armed before any
 * libjpeg call that can fail.
 */
#include "imagecore/formats/jpeg_errors.h"

namespace imagecore {

void OnJpegError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

jpeg_error_mgr* UseJpegErrors(JpegErrors& errors) {
  jpeg_error_mgr* mgr = jpeg_std_error(&errors.mgr);
  // Must follow jpeg_std_error, which fills in every handler, error_exit included.
  errors.mgr.error_exit = OnJpegError;
  return mgr;
}

}  // namespace imagecore
