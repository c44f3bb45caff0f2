#pragma once
// A change to the chat's history that its present state does not allow.

#include <stdexcept>

class ChatStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The message is pending, is the running answer, is not in the chat, or the chat has no
// conversation yet.
class NotForkable : public ChatStateError {
public:
    NotForkable() : ChatStateError("not forkable") {}
};

// A message known only on this side has no counterpart at its position on the service.
class MessageNotFound : public ChatStateError {
public:
    MessageNotFound() : ChatStateError("message not found") {}
};
