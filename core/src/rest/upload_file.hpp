#pragma once

#include <string>

namespace tessary {

// One local file ready for upload.
struct UploadFile {
  std::string file_name;
  std::string bytes;
  std::string mime_type;
};

}  // namespace tessary
