// Where a job is handed to a worker.
import { dispatch } from '../queue.js';
import { handing } from './stall.js';

let nextId = 1;

// Hands |message| to |target| as a job, with what |ahead| (a promise of
// [more of the message, what it moves]) adds to it, if anything. Messages
// to one worker leave in the order they were handed. A message that cannot
// be delivered ends its job.
export function hand(target, message, job, transfer = [], ahead = null) {
  job.id = nextId++;
  handing(target);
  target.jobs.push(job);
  const post = ([more, moved] = [{}, []]) => {
    if (!target.jobs.includes(job)) return;  // ended or handed again meanwhile
    try {
      target.port.postMessage({ ...message, ...more, id: job.id }, [...transfer, ...moved]);
    } catch (error) {
      target.jobs.splice(target.jobs.indexOf(job), 1);
      job.end({ why: `the message could not be handed to its worker (${error.name})` });
      dispatch();
    }
  };
  if (!ahead && !target.posting) {
    post();
    return;
  }
  target.posting = (target.posting ?? Promise.resolve()).then(() => ahead ?? undefined).then(post);
}
