// The async_wrap binding seen from script: its constants and providers, resources made from
// script, the id stack and queued destroy events.
'use strict';
const { check } = require('../common/check');
const { createHook, executionAsyncId, triggerAsyncId } = require('async_hooks');
const binding = process.binding('async_wrap');

{
  const { constants, Providers } = binding;
  check([constants.kInit, constants.kPromiseResolve, constants.kTotals, constants.kCheck,
         constants.kExecutionAsyncId, constants.kDefaultTriggerAsyncId, constants.kStackLength]
    .join(), '0,4,5,6,0,3,7', 'constants');
  check(Object.keys(Providers).length, 41, 'providers');
  check(`${Providers.NONE} ${Providers.ZLIB} ${Providers.INSPECTORJSBINDING}`, '0 35 40', 'values');
  for (const [object, key] of [[binding, 'constants'], [binding, 'async_id_fields'],
                               [Providers, 'TCPWRAP'], [constants, 'kInit']]) {
    const d = Object.getOwnPropertyDescriptor(object, key);
    check(d.writable || d.configurable, false, `${key} is read-only and undeletable`);
  }
  check(typeof binding.owner_symbol, 'symbol', 'owner symbol');
}

{
  const events = [];
  const hook = createHook({
    init(id, type, trigger, resource) { events.push({ id, type, trigger, resource }); },
    destroy(id) { events.push({ id, type: 'destroy' }); },
  }).enable();
  const wrap = new binding.AsyncWrap(binding.Providers.ZLIB);
  const init = events.find((e) => e.resource === wrap);
  check(init && init.type, 'ZLIB', 'init for a resource made in script');
  check(wrap.getAsyncId(), init.id, 'getAsyncId');
  check(init.trigger, executionAsyncId(), 'triggered by the current resource');
  check(typeof wrap.asyncReset, 'undefined', 'no reset on script-made resources');

  binding.pushAsyncIds(500, 501);
  check(`${executionAsyncId()} ${triggerAsyncId()}`, '500 501', 'pushed ids are current');
  check(binding.popAsyncIds(500), true, 'popped');

  binding.queueDestroyAsyncId(init.id);
  setImmediate(() => {
    check(events.some((e) => e.type === 'destroy' && e.id === init.id), true, 'queued destroy');
    hook.disable();
  });
}
