// Reloading or closing the page drops every result. While maps are still
// to run the browser asks first: their results are not there yet, and
// would be lost with the time they took. Once every map has ended it does
// not ask, texts downloaded or not: the results are all on the page, the
// maps run again in moments, and a question at every close would teach
// people to wave it away.
import { maps } from './queue.js';

addEventListener('beforeunload', (event) => {
  if (!maps.some((map) => !map.outcome)) return;
  event.preventDefault();
  event.returnValue = '';  // what older engines ask for
});
