// Answers of the daemon that an interceptor process keeps, so that gets and opens do not ask
// the same question again and again: signer mappings, and access decisions that carry no
// credentials handle (a handle must go back to the daemon exactly once, so an answer with one
// is never reused). An answer is kept for at most a minute, as the mapping library keeps a
// mapping, and only while the policy generation the daemon publishes stays where it was when
// the question was asked; without that file nothing is kept.
#pragma once

#include <initializer_list>
#include <string>

#include "common/tsxr_policy.h"
#include "common/tsxr_policy_generation.h"

void orsk_answers_set_generation_file(const std::string &path);
// Forgets every answer kept.
void orsk_answers_clear();

// One key of the texts of a question; a NULL text differs from every text.
std::string orsk_answers_key(std::initializer_list<const char *> texts);

// The generation to keep with the answer of a question about to be sent.
PolicyGeneration orsk_answers_generation();

// True with the user DN when a mapping is kept for key.
bool orsk_answers_find_mapping(const std::string &key, std::string *user);
// Keeps a mapping to a user; an empty one is not kept.
void orsk_answers_keep_mapping(const std::string &key, const PolicyGeneration &asked, const std::string &user);

// True with a copy of the decision (its texts malloc'ed, no credentials) when one is kept.
bool orsk_answers_find_decision(const std::string &key, AznInfo *info);
// Keeps info unless it carries a credentials handle.
void orsk_answers_keep_decision(const std::string &key, const PolicyGeneration &asked, const AznInfo &info);

// Tests only: the clock, in milliseconds (NULL restores the monotonic clock).
void orsk_answers_set_clock(long long (*now_ms)());
