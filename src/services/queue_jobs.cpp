// The names of the files of a queue job.
#include <string>
#include <string_view>

#include "config/config.h"
#include "services/services.h"

namespace morva {

std::string queue_job_file(std::string_view id, std::string_view extension) {
  std::string path = settings.queuedir.value_or("");
  path += '/';
  path += id;
  path += extension;
  return path;
}

std::string queue_job_text(std::string_view id) {
  return queue_job_file(id, settings.ham_ext.value_or(""));
}

}  // namespace morva
