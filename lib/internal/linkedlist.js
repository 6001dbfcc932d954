'use strict';

// Circular lists of the timer code. A list object's `_idleNext` is its newest item and
// `_idlePrev` its oldest; an item's `_idleNext` points toward older items and `_idlePrev` toward
// newer ones. An empty list points to itself both ways.

function init(list) {
  list._idleNext = list;
  list._idlePrev = list;
}

// The oldest item, or null.
function peek(list) {
  if (list._idlePrev === list) return null;
  return list._idlePrev;
}

function remove(item) {
  if (item._idleNext) item._idleNext._idlePrev = item._idlePrev;
  if (item._idlePrev) item._idlePrev._idleNext = item._idleNext;
  item._idleNext = null;
  item._idlePrev = null;
}

// Inserts the item as the newest, taking it out of any list it is in first.
function append(list, item) {
  if (item._idleNext || item._idlePrev) remove(item);
  item._idleNext = list._idleNext;
  list._idleNext._idlePrev = item;
  item._idlePrev = list;
  list._idleNext = item;
}

function isEmpty(list) {
  return list._idleNext === list;
}

module.exports = { init, peek, remove, append, isEmpty };
