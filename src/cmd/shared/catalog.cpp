// The names the platform offers, in the order its documentation lists them.
#include "cmd/shared/catalog.h"

namespace tw::cmd {

const std::vector<std::string>& KnownTemplates() {
  static const std::vector<std::string> names = {"wordpress", "prestashop", "ghost", "nextcloud",
                                                 "mediawiki", "matomo",     "gitea", "n8n"};
  return names;
}

const std::vector<std::string>& DatabaseKinds() {
  static const std::vector<std::string> names = {"shared-mariadb", "mariadb", "postgres", "mongodb", "valkey"};
  return names;
}

const std::vector<std::string>& DatabaseUIs() {
  static const std::vector<std::string> names = {"phpmyadmin", "pgadmin", "mongo-express", "redis-commander"};
  return names;
}

}  // namespace tw::cmd
