#pragma once
// `murla --enroll [NAME]`: joins this device to the built-in workspace server
// in one step. With the administrator's password the server keeps beside its
// data, it makes a one-use invite code, exchanges it for the device's
// credential as the enrollment page would, and keeps the credential in the
// desktop's keyring where Murla reads it. When the server is not running, the
// installed one is started for the enrolment and stopped after it.

#include <optional>
#include <string>

namespace murla::enroll {

// Prints what it did, or why it could not, and returns the exit status.
int run(const std::optional<std::string>& member_name);

// The name of this account: the first field of its full name, else its
// login name; "Murla user" when neither is known.
std::string default_member_name();
// This computer's host name; "this computer" when it has none.
std::string default_device_label();

}  // namespace murla::enroll
